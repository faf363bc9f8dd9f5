// Base of every SDP element: the parse/validate/serialize/reset life cycle, the scanner that cuts
// SDP text into lines, tokens and sub-tokens, and the SDP vocabulary tables.
//
// Scanner statuses: 0 nothing usable, 1 more follows on the line, 2 a sub-token ended at blanks,
// 3 the line end was consumed, 4 the text ended. The text is NUL-terminated; every read stops at
// the NUL, so nothing past it is ever looked at.
#pragma once

#include <new>

#include "Framework/Basic/Result.h"
#include "Framework/Cap/CBlob.h"
#include "Framework/Cap/CString.h"
#include "Framework/Cap/CVector.h"
#include "Framework/Cap/CapGrowth.h"

// Internal marker: the description ends here (end of text, empty line, line starting with a tab).
constexpr int resFE_SDP_END_OF_DESCRIPTION = static_cast<int>(0x8000000Au);
// A line that could not be read (empty or too long).
constexpr int resFE_SDP_UNREADABLE_LINE = static_cast<int>(0x80000004u);
constexpr int resFE_SDP_INVALID = static_cast<int>(resFE_INVALID_ARGUMENT);

class CSdpParser
{
public:
    enum EParserType
    {
        eVERSION = 0,
        eORIGIN,
        eSESSION_NAME,
        eINFORMATION,
        eURI,
        eEMAIL,
        ePHONE,
        eCONNECTION,
        eBANDWIDTH,
        eTIME,
        eREPEAT,
        eZONE,
        eKEY,
        eATTRIBUTE,
        eMEDIA,
        eUNKNOWN_PARSER_TYPE
    };
    enum ENetworkType
    {
        eIN = 0,
        eUNKNOWN_NETWORK_TYPE
    };
    enum EAddressType
    {
        eIP4 = 0,
        eIP6,
        eUNKNOWN_ADDRESS_TYPE
    };
    enum EMediaType
    {
        eAUDIO = 0,
        eVIDEO,
        eAPPLICATION,
        eDATA,
        eCONTROL,
        eIMAGE,
        eMESSAGE,
        eUNKNOWN_MEDIA_TYPE
    };
    enum ETransportProtocol
    {
        eRTP_AVP = 0,
        eUDP,
        eUDPTL,
        eTCP,
        eTCPTL,
        eRTP_SAVP,
        eSIP_TCP,
        eSIP_UDP,
        eSIP_TLS,
        eUNKNOWN_TRANSPORT_PROTOCOL
    };
    enum EAttributeType
    {
        eRTPMAP = 0,
        ePTIME,
        eSENDONLY,
        eRECVONLY,
        eSENDRECV,
        eINACTIVE,
        eT38_FAX_FILL_BIT_REMOVAL,
        eT38_MAX_BIT_RATE,
        eT38_FAX_MAX_DATAGRAM,
        eT38_FAX_UDP_EC,
        eT38_FAX_MAX_BUFFER,
        eT38_FAX_RATE_MANAGEMENT,
        eTRANSCODING,
        eT38_FAX_TRANSCODING_MMR,
        eT38_FAX_TRANSCODING_JBIG,
        eT38_FAX_VERSION,
        eFMTP,
        eCRYPTO,
        eKEY_MGMT,
        eRTCP,
        eMID,
        eGROUP,
        eDES,
        eCURR,
        eCONF,
        eRTCP_MUX,
        eMPTIME,
        eUNKNOWN_ATTRIBUTE_TYPE
    };
    enum ERtpCompressionAlgorithm
    {
        ePCMU = 0,
        eG726_32,
        eGSM,
        eG723,
        eDVI4_8000,
        eDVI4_16000,
        eLPC,
        ePCMA,
        eG722,
        eL16_2CH,
        eL16_1CH,
        eQCELP,
        eCN,
        eMPA,
        eG728,
        eDVI4_11025,
        eDVI4_22050,
        eG729,
        eG726_40,
        eG726_24,
        eG726_16,
        eG729D,
        eG729E,
        eL8,
        eRED,
        eVDVI,
        eH263,
        eCLEARMODE,
        eTELEPHONE_EVENT,
        eBV16,
        eBV32,
        eILBC,
        eH224,
        eAMR,
        eAMR_WB,
        eVO711U,
        eVO711A,
        eZUDI,
        eUNKNOWN_RTP_COMPRESSION_ALGORITHM
    };
    enum EGroupingMethod
    {
        eANAT = 0,
        eUNKNOWN_GROUPING_METHOD
    };
    enum EPreCondStrengthTag
    {
        ePRE_COND_STRENGTH_MANDATORY = 0,
        ePRE_COND_STRENGTH_OPTIONAL,
        ePRE_COND_STRENGTH_NONE,
        ePRE_COND_STRENGTH_FAILURE,
        ePRE_COND_STRENGTH_UNKNOWN,
        ePRE_COND_STRENGTH_INVALID
    };
    enum EPreCondStatusTag
    {
        ePRE_COND_STATUS_E2E = 0,
        ePRE_COND_STATUS_LOCAL,
        ePRE_COND_STATUS_REMOTE,
        ePRE_COND_STATUS_INVALID
    };
    enum EPreCondDirectionTag
    {
        ePRE_COND_DIRECTION_NONE = 0,
        ePRE_COND_DIRECTION_SEND,
        ePRE_COND_DIRECTION_RECV,
        ePRE_COND_DIRECTION_SENDRECV,
        ePRE_COND_DIRECTION_INVALID
    };
    enum EPreCondField
    {
        ePRE_COND_DES = 0,
        ePRE_COND_CURR,
        ePRE_COND_CONF
    };

    static constexpr unsigned uTOKEN_BUFFER_SIZE = 512;
    static constexpr unsigned uLONG_LINE_LIMIT = 65534;

    CSdpParser() : m_bIsValid(false) {}
    CSdpParser(const CSdpParser& rOther) = default;
    CSdpParser& operator=(const CSdpParser& rOther) = default;
    virtual ~CSdpParser() {}

    virtual int Parse(const char*& rpszStartPosition, int& rResult) = 0;
    virtual bool Validate() = 0;
    virtual void Reset() { m_bIsValid = false; }
    bool IsValid() const { return m_bIsValid; }

    // Deletes every element of a vector that owns its pointers, then empties it.
    template <typename T>
    static void DeleteAll(CVector<T*>& rvecp)
    {
        for (unsigned u = 0; u < rvecp.GetSize(); ++u)
        {
            delete rvecp[u];
        }
        rvecp.EraseAll();
    }

    // Validates each element in turn, stopping at the first invalid one.
    template <typename T>
    static bool ValidateEach(CVector<T>& rvec)
    {
        bool bValid = true;
        for (unsigned u = 0; bValid && u < rvec.GetSize(); ++u)
        {
            bValid = rvec[u].Validate();
        }
        return bValid;
    }

    // Parses one more element of a list in the place where it stays, so that a long list is not
    // copied once more element by element: parse(element) reads it, and it is dropped when that
    // leaves a failure in rResult.
    template <typename T, typename FParse>
    static int ParseIntoList(CVector<T>& rvec, int& rResult, FParse parse)
    {
        const unsigned uLast = rvec.GetSize();
        void* pSlot = QV_SUCCEEDED(QvCapReserveGrowing(rvec, 1)) ? rvec.Allocate(uLast) : nullptr;
        if (pSlot == nullptr)
        {
            // No room to keep it: it is read all the same.
            T element;
            return parse(element);
        }
        const int nStatus = parse(*new (pSlot) T());
        if (QV_FAILED(rResult))
        {
            rvec.Erase(uLast, 1);
        }
        return nStatus;
    }

    template <typename T>
    static int ParseElementIntoList(CVector<T>& rvec, const char*& rpsz, int& rResult)
    {
        return ParseIntoList(rvec, rResult, [&rpsz, &rResult](T& rElement) { return rElement.Parse(rpsz, rResult); });
    }

    // Keeps, in order, the elements for which keep(element) is true: one pass, whatever is removed.
    template <typename T, typename FKeep>
    static void KeepOnly(CVector<T>& rvec, FKeep keep)
    {
        unsigned uKept = 0;
        for (unsigned u = 0; u < rvec.GetSize(); ++u)
        {
            if (!keep(rvec[u]))
            {
                continue;
            }
            if (uKept != u)
            {
                rvec[uKept] = rvec[u];
            }
            ++uKept;
        }
        rvec.Erase(uKept, rvec.GetSize() - uKept);
    }

    // Scanner.
    static bool RemoveChar(const char*& rpszPosition, char c);
    static bool RemoveEol(const char*& rpszPosition);
    static int SkipToEol(const char*& rpszPosition);
    static int GetLine(const char*& rpszPosition, unsigned uSize, char* pszBuffer);
    static int GetLine(const char*& rpszPosition, CString& rstrLine);
    static int GetToken(const char*& rpszPosition, unsigned uSize, char* pszBuffer);
    static int GetSubToken(const char*& rpszPosition, char cSeparator, unsigned uSize, char* pszBuffer);
    static int GetNextParserType(const char*& rpszPosition, EParserType& reType, int& rResult);
    static int GetNextAttributeType(const char*& rpszPosition, EAttributeType& reType, char* pszAttributeName);
    static int ParseLine(const char*& rpszPosition, CVector<CString>& rvecLines, int& rResult);
    static int ParseLine(const char*& rpszPosition, CString& rstrLine, int& rResult);
    // Reads the rest of the line as one value; an empty or overlong line is invalid.
    static int ReadLineValue(const char*& rpszPosition, CString& rstrValue, int& rResult);
    static int ParseSingleTokenInt(const char*& rpszStartPosition, int& rResult, int& rnValue, bool bMustBeZero);
    static bool IsNumeric(const char* pszToken);
    static bool IsToken(const char* pszToken);

    // Decimal conversions that refuse what does not fit instead of wrapping.
    // All of the text must be digits (at least one) and the value at most uMax.
    static bool ReadDecimal(const char* pszText, unsigned long long uMax, unsigned long long& ruValue);
    // Leading digits only (at least one); stops at the first other character.
    static bool ReadLeadingDecimal(const char* pszText, unsigned long long uMax, unsigned long long& ruValue,
                                   const char** ppszEnd = nullptr);

    // Value to text.
    static const char* GetNetworkTypeStrFromId(ENetworkType eNetworkType);
    static const char* GetAddressTypeStrFromId(EAddressType eAddressType);
    static const char* GetMediaTypeStrFromId(EMediaType eMediaType);
    static const char* GetTransportProtoStrFromId(ETransportProtocol eProto);
    static const char* GetAttributeTypeStrFromId(EAttributeType eAttributeType);
    static const char* GetRtpCompressionAlgorithmStrFromId(ERtpCompressionAlgorithm eAlgorithm);
    static const char* GetPreCondStrengthStrFromId(EPreCondStrengthTag ePreCondStrength);
    static const char* GetPreCondStatusStrFromId(EPreCondStatusTag ePreCondStatus);
    static const char* GetPreCondDirectionStrFromId(EPreCondDirectionTag ePreCondDirection);

    // Text to value (unknown value when nothing matches).
    static ENetworkType GetNetworkTypeIdFromStr(const char* pszText);
    static EAddressType GetAddressTypeIdFromStr(const char* pszText);
    static EMediaType GetMediaTypeIdFromStr(const char* pszText);
    static ETransportProtocol GetTransportProtoIdFromStr(const char* pszText);
    static EAttributeType GetAttributeTypeIdFromStr(const char* pszText);
    static ERtpCompressionAlgorithm GetRtpCompressionAlgorithmIdFromStr(const char* pszText);
    static EPreCondStrengthTag GetPreCondStrengthIdFromStr(const char* pszText);
    static EPreCondStatusTag GetPreCondStatusIdFromStr(const char* pszText);
    static EPreCondDirectionTag GetPreCondDirectionIdFromStr(const char* pszText);
    static bool IsAnatSemantics(const char* pszText);

    static const char* const ms_apszNetworkTypeMap[];
    static const char* const ms_apszAddressTypeMap[];
    static const char* const ms_apszMediaTypeMap[];
    static const char* const ms_apszTransportProtocolMap[];
    static const char* const ms_apszAttributeTypeMap[];
    static const char* const ms_apszRtpCompressionAlgorithmMap[];
    static const char* const ms_apszGroupingMethodMap[];
    static const char* const ms_apszPreCondStrengthTagMap[];
    static const char* const ms_apszPreCondStatusTagMap[];
    static const char* const ms_apszPreCondConditionTagMap[];

protected:
    // Appends printf-formatted text (at most 1023 characters) to the blob.
    static void AppendFormat(CBlob& rBlob, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
    static void AppendText(CBlob& rBlob, const char* pszText);
    static void AppendText(CBlob& rBlob, const CString& rstrText);
    static void AppendBytes(CBlob& rBlob, const char* pcBytes, unsigned uSize);

    bool m_bIsValid;
};
