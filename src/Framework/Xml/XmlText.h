// Checks and escaping of the text the XML writer puts in a document, so that what it writes is
// always well-formed UTF-8 XML.
#pragma once

#include <stdint.h>

#include <string>

// Decodes one UTF-8 sequence at pszText (NUL-terminated) that is an XML character; returns its
// length in bytes and its code point, or 0 for a malformed sequence or a code point that XML does
// not allow (control characters other than TAB, LF and CR, surrogates, U+FFFE, U+FFFF).
unsigned XmlDecodeChar(const unsigned char* puText, uint32_t& ruCodePoint);

// A name without colon (element and attribute local names, prefixes).
bool XmlIsValidNcName(const char* pszName);

// A name that may follow encoding= in the XML declaration.
bool XmlIsValidEncodingName(const char* pszEncoding);

// Replaces rstrOut with the escaped text: the double quote, ampersand, apostrophe, less-than and
// greater-than signs and TAB, LF and CR become decimal character references. False (rstrOut
// unspecified) when the text is not a sequence of XML characters in UTF-8.
bool XmlEscapeText(const char* pszBuffer, std::string& rstrOut);
