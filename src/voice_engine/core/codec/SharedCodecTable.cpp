/*
 * Keeps a process-wide list of codec rows under one lock, and implements the base class of
 * encoders that work on a shared codec instance. Lookups hand out copies of rows, so a later
 * Unregister does not disturb an encoder already built. The base class reaches the codec only
 * through its row's functions: its constructor adopts or creates an instance, and
 * deleteCodecInstance ends it.
 */
#include "voice_engine/core/codec/SharedCodecTable.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "voice_engine/platform/DAVUTrace.h"
#include "voice_engine/platform/DAVUCriticalSection.h"

namespace
{
// Rows 0 to count - 1 are in use, without gaps. A row keeps the name's pointer, not its text, so
// the string must outlive the row.
struct STable
{
    // Never freed: codecs may register and look up until the process ends.
    DAVUCriticalSection* const critSect = DAVUCriticalSection::CreateCriticalSection();
    SSharedCodec rows[SharedCodecTable::kMAX_CODECS];
    int count = 0;
};

// Created on the first call, so rows can be registered during static initialisation in any order.
STable& Table()
{
    static STable s_table;
    return s_table;
}

// The caller must hold the table's lock and pass a name that is not null.
int IndexOf(const STable& table, const char* szName)
{
    for (int i = 0; i < table.count; ++i)
    {
        if (strcasecmp(table.rows[i].szName, szName) == 0)
        {
            return i;
        }
    }
    return -1;
}
}  // namespace

int SharedCodecTable::Register(const SSharedCodec& codec)
{
    if (codec.szName == nullptr || codec.szName[0] == '\0' || strlen(codec.szName) >= speechEncoder::kMAX_NAME ||
        codec.pfnCreate == nullptr || codec.pfnInitEncoder == nullptr || codec.pfnInitDecoder == nullptr ||
        codec.pfnFree == nullptr || codec.pfnNewEncoder == nullptr)
    {
        return -1;
    }
    STable& table = Table();
    DAVUCriticalSectionScoped lock(*table.critSect);
    if (table.count == kMAX_CODECS || IndexOf(table, codec.szName) >= 0)
    {
        return -1;
    }
    table.rows[table.count++] = codec;
    return 0;
}

int SharedCodecTable::Unregister(const char* szName)
{
    STable& table = Table();
    DAVUCriticalSectionScoped lock(*table.critSect);
    const int index = szName != nullptr ? IndexOf(table, szName) : -1;
    if (index < 0)
    {
        return -1;
    }
    // Closes the gap and keeps the order: removing index 0 of 3 moves rows 1 and 2 to 0 and 1.
    for (int i = index + 1; i < table.count; ++i)
    {
        table.rows[i - 1] = table.rows[i];
    }
    --table.count;
    return 0;
}

bool SharedCodecTable::Find(const char* szName, SSharedCodec* pCodec)
{
    STable& table = Table();
    DAVUCriticalSectionScoped lock(*table.critSect);
    const int index = szName != nullptr ? IndexOf(table, szName) : -1;
    if (index < 0 || pCodec == nullptr)
    {
        return false;
    }
    *pCodec = table.rows[index];
    return true;
}

sharedInstanceEncoder::sharedInstanceEncoder(const SSharedCodec& codec, void* instance, long id)
    : speechEncoder(instance, id), _codec(codec), _instance(instance)
{
    SetCodecName(codec.szName);
    if (_instance != nullptr)
    {
        return;
    }
    // From here the instance is the encoder's own. A failed creation leaves it null; a failed
    // initialisation is only traced and the instance kept.
    const int created = _codec.pfnCreate(&_instance);
    if (created < 0 || _instance == nullptr)
    {
        _instance = nullptr;
        TraceFailure(_codec.szCreateFailed, "could not create instance", created);
        return;
    }
    if (_codec.pfnInitEncoder(_instance) < 0)
    {
        TraceFailure(_codec.szInitEncoderFailed, "error initializing instance (enc)", ErrorCode());
    }
    if (_codec.pfnInitDecoder(_instance) < 0)
    {
        TraceFailure(_codec.szInitDecoderFailed, "error initializing instance (dec)", ErrorCode());
    }
}

int sharedInstanceEncoder::ErrorCode()
{
    return _codec.pfnGetErrorCode != nullptr ? _codec.pfnGetErrorCode(_instance) : -1;
}

void sharedInstanceEncoder::TraceFailure(const char* szText, const char* szGeneric, int code)
{
    if (szText == nullptr)
    {
        DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "  %s encoder: %s", _codec.szName, szGeneric);
        return;
    }
    // The row's text is a format of its own, with at most one "%d".
    char szLine[256];
    // Texts without "%d" ignore the code; lines over 255 characters are cut.
    snprintf(szLine, sizeof(szLine), szText, code);
    DAVUTrace::Add(DAVU::kTraceError, DAVU::kTraceVoice, _traceId, "%s", szLine);
}

int sharedInstanceEncoder::deleteCodecInstance()
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (_instance != nullptr)
    {
        // The caller must know that no decoder still uses the instance. The null afterwards makes
        // a second call harmless.
        _codec.pfnFree(_instance);
        _instance = nullptr;
    }
    return 0;
}

int sharedInstanceEncoder::getSingleCodecInstance(void** instance)
{
    DAVUCriticalSectionScoped lock(*_critSect);
    if (instance == nullptr)
    {
        return -1;
    }
    *instance = _instance;
    // A missing instance gives -1, with null already stored for the caller.
    return _instance != nullptr ? 0 : -1;
}
