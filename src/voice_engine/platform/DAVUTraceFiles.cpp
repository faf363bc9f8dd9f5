// The trace object's two files: names (numbered or not), header rows, the row limit with its two
// wrap modes, and the cipher of the encrypted file. Everything here runs under the interface lock.
#include <stdio.h>
#include <string.h>

#include "voice_engine/platform/DAVUTraceImpl.h"

namespace
{
// Built in; it only keeps the encrypted file from casual reading.
constexpr unsigned char kDEFAULT_KEY[DAVUTrace::kKEY_BYTES] = {
    0x89, 0x1B, 0xF7, 0xBD, 0xD0, 0x11, 0x47, 0x51, 0xD3, 0x5D, 0xB1, 0xE1, 0x9A, 0x11, 0xC6, 0xE0,
    0x05, 0x23, 0x51, 0x57, 0xF6, 0x8C, 0xFA, 0xFF, 0xD4, 0x3E, 0x11, 0xC1, 0x2E, 0xCA, 0xBB};
constexpr unsigned char kMARK_CONTROL = 0x01;
constexpr unsigned char kMARK_DELETE = 0x02;
constexpr unsigned char kDELETE = 0x7F;
constexpr size_t kMAX_ENCIPHERED_TEXT = 256;
constexpr uint32_t kHEADER_ROWS = 3;

// Splits a name into the part before its extension and the extension. The extension starts at
// the last dot of the last path component that is not that component's first character.
void SplitName(const std::string& strName, std::string& rstrStem, std::string& rstrExtension)
{
    const size_t uSlash = strName.rfind('/');
    const size_t uComponent = uSlash == std::string::npos ? 0 : uSlash + 1;
    const size_t uDot = strName.rfind('.');
    if (uDot != std::string::npos && uDot > uComponent)
    {
        rstrStem = strName.substr(0, uDot);
        rstrExtension = strName.substr(uDot);
    }
    else
    {
        rstrStem = strName;
        rstrExtension.clear();
    }
}

// Whether a key byte leaves every enciphered byte printable: a clear character sent behind the
// 0x7F marker is 0x7F XOR the key byte.
bool IsUsableKeyByte(unsigned char ucKey)
{
    return (kDELETE ^ ucKey) >= 0x20;
}
}  // namespace

int DAVUTraceImpl::SetTraceFileImpl(const char* szFileName, bool bAddFileCounter)
{
    DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
    return SetFile(m_traceFile, szFileName, bAddFileCounter);
}

int DAVUTraceImpl::SetEncryptedTraceFileImpl(const char* szFileName, bool bAddFileCounter)
{
    DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
    return SetFile(m_encryptedFile, szFileName, bAddFileCounter);
}

int DAVUTraceImpl::SetEncryptionKeyImpl(const unsigned char* pucKey)
{
    const unsigned char* pucNew = pucKey != nullptr ? pucKey : kDEFAULT_KEY;
    for (int i = 0; i < kKEY_BYTES; ++i)
    {
        if (!IsUsableKeyByte(pucNew[i]))
        {
            return -1;
        }
    }
    DAVUCriticalSectionScoped lock(*m_pInterfaceLock);
    // A key changed in the middle of a file would leave it unreadable.
    if (m_encryptedFile.pFile->Open())
    {
        return -1;
    }
    memcpy(m_aucKey, pucNew, sizeof(m_aucKey));
    return 0;
}

int DAVUTraceImpl::SetFile(STraceFile& rFile, const char* szFileName, bool bAddFileCounter)
{
    rFile.pFile->Flush();
    rFile.pFile->CloseFile();
    int nResult = 0;
    if (szFileName != nullptr && szFileName[0] == '\0')
    {
        // Numbered, an empty name would create "_1" wherever the process runs.
        nResult = -1;
    }
    else if (szFileName != nullptr)
    {
        std::string strName = szFileName;
        if (bAddFileCounter)
        {
            rFile.uCounter = 1;
            SplitName(strName, rFile.strStem, rFile.strExtension);
            strName = rFile.strStem + "_1" + rFile.strExtension;
        }
        else
        {
            rFile.uCounter = 0;
        }
        // A name that no longer fits once numbered opens nothing.
        if (strName.size() >= DAVUFile::kMAX_NAME || rFile.pFile->OpenFile(strName.c_str(), false, false, true) != 0)
        {
            nResult = -1;
        }
        else
        {
            rFile.uRows = 0;
            if (rFile.bEncrypted)
            {
                m_uCipherPosition = 0;
            }
        }
    }
    RefreshOutputs();
    return nResult;
}

bool DAVUTraceImpl::WriteLine(STraceFile& rFile, const char* szLine, uint16_t uLength)
{
    if (rFile.uRows > kMAX_ROWS && !Wrap(rFile))
    {
        return false;
    }
    if (rFile.uRows == 0)
    {
        WriteHeader(rFile);
    }
    if (rFile.bEncrypted)
    {
        unsigned char aucOut[2 * kMAX_ENCIPHERED_TEXT + 1];
        const size_t uOut = Encipher(szLine, uLength, aucOut);
        rFile.pFile->Write(aucOut, static_cast<int>(uOut));
    }
    else
    {
        char szRow[kLINE_BYTES];
        memcpy(szRow, szLine, uLength);
        szRow[uLength - 1] = '\n';
        rFile.pFile->Write(szRow, uLength);
    }
    ++rFile.uRows;
    return true;
}

bool DAVUTraceImpl::Wrap(STraceFile& rFile)
{
    rFile.uRows = 0;
    if (rFile.bEncrypted)
    {
        m_uCipherPosition = 0;
    }
    rFile.pFile->Flush();
    if (rFile.uCounter == 0)
    {
        // The old rows behind the new write position stay in place.
        rFile.pFile->Rewind();
        return true;
    }
    rFile.pFile->CloseFile();
    ++rFile.uCounter;
    const std::string strName = rFile.strStem + "_" + std::to_string(rFile.uCounter) + rFile.strExtension;
    return strName.size() < DAVUFile::kMAX_NAME && rFile.pFile->OpenFile(strName.c_str(), false, false, true) == 0;
}

void DAVUTraceImpl::WriteHeader(STraceFile& rFile)
{
    char szRow[kLINE_BYTES];
    AddDateTimeInfo(szRow);
    rFile.pFile->WriteText("%s\n", szRow);
    AddBuildInfo(szRow);
    rFile.pFile->WriteText("%s\n\n", szRow);
    rFile.uRows = kHEADER_ROWS;
}

void DAVUTraceImpl::FlushFiles()
{
    m_traceFile.pFile->Flush();
    m_encryptedFile.pFile->Flush();
}

size_t DAVUTraceImpl::Encipher(const char* szLine, uint16_t uLength, unsigned char* pucOut)
{
    size_t uText = uLength > 0 ? uLength - 1u : 0u;
    if (uText > kMAX_ENCIPHERED_TEXT)
    {
        uText = kMAX_ENCIPHERED_TEXT;
    }
    size_t uOut = 0;
    for (size_t i = 0; i < uText; ++i)
    {
        const unsigned char ucClear = static_cast<unsigned char>(szLine[i]);
        const unsigned char ucMixed = ucClear ^ m_aucKey[m_uCipherPosition];
        if (static_cast<signed char>(ucMixed) < 0x20)
        {
            pucOut[uOut++] = kMARK_CONTROL;
            pucOut[uOut++] = static_cast<unsigned char>(kDELETE - ucMixed);
        }
        else if (ucMixed == kDELETE)
        {
            pucOut[uOut++] = kMARK_DELETE;
            pucOut[uOut++] = ucClear;
        }
        else
        {
            pucOut[uOut++] = ucMixed;
        }
        m_uCipherPosition = (m_uCipherPosition + 1) % kKEY_BYTES;
    }
    pucOut[uOut++] = '\n';
    return uOut;
}
