// One SDP session description under construction or negotiation (local capabilities, a received
// offer, or an answer): builds offers, generates answers to offers and verifies answers.
#pragma once

#include "Sdp/SdpParser/CSdpFmtpTelEvent.h"
#include "Sdp/SdpParser/CSdpMediaLookup.h"
#include "Sdp/SdpParser/CSdpPacket.h"

// Holds one description as a session level whose medias are the streams, addressed by index. To
// answer, a separate object runs GenerateAnswer on the offer and the local capabilities; to check
// an answer, the object that holds the offer runs VerifyAnswer. The virtual negotiation steps let
// a derived class change one decision without replacing the walk over streams and formats.
class CSdpCapabilitiesMgr
{
public:
    struct SRtpAlgorithm
    {
        int nPayloadType;
        int nClockRate;
        int nChannels;
    };
    // The array has eUNKNOWN_RTP_COMPRESSION_ALGORITHM entries, so an index must be below that
    // value; the unknown algorithm has no row of its own.
    static const SRtpAlgorithm ms_astRtpAlgorithmMap[CSdpParser::eUNKNOWN_RTP_COMPRESSION_ALGORITHM];

    // Shared by all instances and not const, so a change at run time reaches every later
    // negotiation. When it is false, NegotiateRtpAvpMedia skips its VAD step.
    static bool ms_bEnableVadNegotiation;
    // Zero means no limit. Otherwise, once an answer stream holds this many rtpmaps, further
    // formats with an rtpmap are left out; formats without one are not counted.
    static const unsigned ms_uMaxAnswerRtpMaps;
    // Decides whose rtpmap and number go into the answer when the two sides number one encoding
    // differently: with 97 in the offer and 98 locally, true answers 98 and false answers 97.
    static const bool ms_bUseLocalPayloadTypes;
    // When false, the answer keeps the order of the offered formats, because negotiation walks
    // them in that order.
    static const bool ms_bUseLocalPayloadTypePriority;

    // What FindCompatiblePayload found for one offered format (-1: none).
    struct SCompatiblePayload
    {
        // Index in the object that was searched. Use it only after FindCompatiblePayload has
        // returned true.
        int nLocalStream;
        // Index into the rtpmaps of that local stream, also used for its mptimes. It stays -1 when
        // the format matched by its text and the local stream maps no such number.
        int nLocalRtpmap;
        // Set before the local streams are searched, so it can hold an index even when the search
        // fails.
        int nOfferRtpmap;
        // Set together with nOfferCrypto for one crypto suite; both stay -1 when the offered
        // stream has no crypto lines.
        int nLocalCrypto;
        int nOfferCrypto;
    };

    CSdpCapabilitiesMgr();
    CSdpCapabilitiesMgr(const CSdpCapabilitiesMgr& rOther);
    CSdpCapabilitiesMgr& operator=(const CSdpCapabilitiesMgr& rOther);
    virtual ~CSdpCapabilitiesMgr();

    virtual void Copy(const CSdpCapabilitiesMgr& rOther);

    // Session-wide.
    void Reset();
    void CreateSdpPacket(const char* pszOriginAddress, const char* szConnectionIpAddress, const char* pszSessionVersion,
                         CSdpPacket& rSdpPacket, int* pnResult);
    void CopyCapsFromPacket(const CSdpPacket& rPacket);
    unsigned GetNbStreams() const { return m_levelSession.GetMedias().GetSize(); }
    CSdpLevelMedia& GetStream(unsigned uStreamIndex);
    const CSdpLevelMedia& GetStream(unsigned uStreamIndex) const;
    CSdpParser::EMediaType GetStreamType(unsigned uStreamIndex) const;
    CSdpParser::ETransportProtocol GetStreamTransportProtocol(unsigned uStreamIndex) const;
    unsigned GetNbPhones() const { return m_levelSession.GetPhones().GetSize(); }
    const CSdpFieldPhone& GetPhone(unsigned uPhoneIndex) const;
    CSdpLevelSession& GetLevelSession() { return m_levelSession; }
    const CSdpLevelSession& GetLevelSession() const { return m_levelSession; }

    // Streams.
    void AddStream(CSdpParser::EMediaType eMediaType, CSdpParser::ETransportProtocol eProtocol, int nPort,
                   unsigned& ruStreamIndex);
    void AddStream(const char* pszMediaType, const char* pszProtocol, int nPort, unsigned& ruStreamIndex);
    void SetStreamPort(unsigned uStreamIndex, int nPort);
    void AddMediaFormat(unsigned uStreamIndex, const char* pszFormat, unsigned& ruFormatIndex);
    unsigned GetNbPayloadTypes(unsigned uStreamIndex) const;
    unsigned GetStreamPtimeMs(unsigned uStreamIndex) const;

    // Payload types.
    bool AddPayloadType(unsigned uStreamIndex, const CSdpFieldAttributeRtpmap& rRtpMap, unsigned& ruFormatIndex);
    void AddPayloadType(unsigned uStreamIndex, CSdpParser::ERtpCompressionAlgorithm eAlgorithm, unsigned& ruFormatIndex,
                        int nPayloadType);
    void GetPayloadType(unsigned uStreamIndex, unsigned uPayloadIndex, CSdpFieldAttributeRtpmap& rRtpMap) const;
    void GetPayloadTypes(unsigned uStreamIndex, CVector<CSdpFieldAttributeRtpmap>& rvecRtpMaps) const;
    virtual void GenerateDefaultRtpMap(CSdpParser::ERtpCompressionAlgorithm eAlgorithm,
                                       CSdpFieldAttributeRtpmap& rRtpMap) const;
    static unsigned FindAlgorithm(int nPayloadType);
    int FindRtpmap(const CSdpLevelMedia& rStream, int nPayloadType) const;
    int FindRtpmap(const CSdpLevelMedia& rStream, const char* pszEncoding) const;

    // Fmtps.
    bool ReplaceFmtpTelEvent(unsigned uStreamIndex, const CSdpFmtpTelEvent& rFmtp);
    bool ReplaceFmtpTelEvent(unsigned uStreamIndex, unsigned uFormatIndex, CSdpFmtpTelEvent& rFmtp);
    void SetStreamVadAttribute(CSdpParser::ERtpCompressionAlgorithm eAlgorithm, unsigned uStreamIndex, bool bVad);
    bool IsVadSupportedInStream(const CString& rstrEncoding, int nPayloadType, unsigned uStreamIndex) const;
    bool IsVadSupportedInStream(const CString& rstrEncoding, int nPayloadType, const CSdpLevelMedia& rStream) const;
    bool IsVadSupportedInStream(const CString& rstrEncoding, int nPayloadType, const CSdpMediaLookup& rStream) const;

    // Crypto.
    bool AddCryptoAttribute(unsigned uStreamIndex, const CSdpFieldAttributeCrypto& rCryptoAtt);
    bool GetCryptoAttribute(unsigned uStreamIndex, unsigned uCryptoIndex, CSdpFieldAttributeCrypto& rCrypto) const;
    bool GetCryptoAttributes(unsigned uStreamIndex, CVector<CSdpFieldAttributeCrypto>& rvecCryptos) const;

    // Answers.
    void GenerateAnswer(const CSdpCapabilitiesMgr& rOffer, const CSdpCapabilitiesMgr& rLocal, int* pnResult);
    // Call it on the object that holds the offer. It may rewrite rAnswer to the offer's format
    // numbers as it goes, so after a false result rAnswer may be partly rewritten.
    bool VerifyAnswer(CSdpCapabilitiesMgr& rAnswer, int* pnResult);
    // A group enters this list when one of its streams is accepted. The list is emptied at the
    // start of the next GenerateAnswer.
    const CVector<CSdpFieldAttributeGroup>& GetSelectedGroups() const { return m_vecSelectedGroups; }

    virtual void AddCompatibilitySessionAttributes(const CSdpLevelSession* pOffer, const CSdpLevelSession* pLocal);
    // ruLocalStream is written only when a format matches, so the caller must give it a value
    // first; after several matches it names the local stream of the last one.
    virtual bool NegotiateRtpAvpMedia(const CSdpLevelMedia& rOfferStream, const CSdpCapabilitiesMgr& rLocal,
                                      unsigned uAnswerStream, unsigned& ruLocalStream);
    virtual CSdpParser::EAttributeType GetAnswerDirectionAttribute(CSdpParser::EAttributeType eOffer,
                                                                   CSdpParser::EAttributeType eLocal);
    virtual void SetAnswerStreamDirection(const CSdpLevelMedia& rOfferStream, const CSdpLevelMedia& rLocalStream,
                                          unsigned uAnswerStream);
    // With bUpdate true, an accepted answer stream gets the kept formats, their mptimes and the
    // offer's numbers.
    virtual bool VerifyStreamCompatibility(const CSdpLevelMedia& rOfferStream, CSdpLevelMedia& rAnswerStream,
                                           bool bUpdate);
    // Although const, the search can add a default rtpmap to a stream of this object. Run it on a
    // working copy, and hold no reference to that stream's rtpmaps from one call to the next.
    virtual bool FindCompatiblePayload(const CSdpLevelMedia& rOfferStream, unsigned uFormatIndex,
                                       SCompatiblePayload& rstFound) const;
    // The same for an offer stream whose lookups are already made.
    virtual bool FindCompatiblePayload(const CSdpMediaLookup& rOfferStream, unsigned uFormatIndex,
                                       SCompatiblePayload& rstFound) const;
    virtual bool IsCompatibleRtpmap(const CSdpLevelMedia& rStream, unsigned uRtpmapIndex,
                                    const CSdpFieldAttributeRtpmap& rOtherRtpmap,
                                    const CSdpLevelMedia& rOtherStream) const;
    virtual bool IsDirectionSupported(const CSdpLevelMedia& rOfferStream, const CSdpLevelMedia& rLocalStream,
                                      const CSdpFieldAttributeRtpmap& rOfferRtpmap) const;

    // The result is resS_OK whether the stream is accepted or refused; a refused one is recognised
    // by port 0 in the answer. Each call builds its own group table, which GenerateAnswer avoids
    // through the private overload.
    int AddCompatibilityAnswerStream(const CSdpLevelMedia& rOfferStream, const CSdpCapabilitiesMgr& rLocal);
    bool IsAStreamAlreadySelectedForGroup(const CSdpLevelMedia& rOfferStream) const;

    // Leading decimal digits of a format text; 0 when there are none, -1 when they do not fit in 32 bits.
    static long long FormatNumber(const CString& rstrFormat);

private:
    class COfferGroups;

    // rGroups must mirror m_vecSelectedGroups: a newly accepted group is entered in both.
    int AddCompatibilityAnswerStream(const CSdpLevelMedia& rOfferStream, const CSdpCapabilitiesMgr& rLocal,
                                     COfferGroups& rGroups);
    // AddPayloadType without validating the stream.
    bool AppendPayloadType(unsigned uStreamIndex, const CSdpFieldAttributeRtpmap& rRtpMap, unsigned& ruFormatIndex);
    void AddAnswerPayloadType(unsigned uAnswerStream, const CSdpFieldAttributeRtpmap& rRtpMap);
    void PayloadTypeOf(const CSdpMediaLookup& rStream, unsigned uPayloadIndex, CSdpFieldAttributeRtpmap& rRtpMap) const;
    void NegotiateFmtpIlbc(const CSdpMediaLookup& rOffer, const CSdpLevelMedia& rLocal, int nOfferRtpmap,
                           int nLocalRtpmap, unsigned uAnswerStream);
    void NegotiateFmtpZudi(const CSdpMediaLookup& rOffer, const CSdpLevelMedia& rLocal, int nOfferRtpmap,
                           int nLocalRtpmap, unsigned uAnswerStream);
    // Adds both the payload type and the fmtp, where the other two fmtp methods leave the payload
    // type to the caller. On false nothing has been added.
    bool NegotiateFmtpTelEvent(const CSdpMediaLookup& rOffer, const CSdpLevelMedia& rLocal,
                               const CSdpFieldAttributeRtpmap& rRtpmap, unsigned uAnswerStream);
    void AddVadFmtp(CSdpLevelMedia& rStream, const CString& rstrEncoding, int nPayloadType, bool bVad);
    void RemoveVadFmtp(CSdpLevelMedia& rStream, const CString& rstrEncoding, int nPayloadType);
    void ReorderInLocalPayloadTypePriorityOrder(unsigned uAnswerStream, const CSdpCapabilitiesMgr& rLocal);

    CSdpLevelSession m_levelSession;
    // Not the groups the answer lists, which are in m_levelSession, but those already taken by an
    // accepted stream.
    CVector<CSdpFieldAttributeGroup> m_vecSelectedGroups;
};
