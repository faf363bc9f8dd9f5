// Trace nodes of the XML package ("Xml" under the framework node and its children, registered by
// the framework start-up).
#pragma once

#include "Framework/Basic/QvTrace.h"

extern STraceNode g_stFrameworkXml;
extern STraceNode g_stFrameworkXmlParserExpat;
extern STraceNode g_stFrameworkXmlParserExpatEcom;
extern STraceNode g_stFrameworkXmlGenericWriter;
extern STraceNode g_stFrameworkXmlGenericWriterEcom;
extern STraceNode g_stFrameworkXmlDocument;
extern STraceNode g_stFrameworkXmlDocumentEcom;
extern STraceNode g_stFrameworkXmlElement;
