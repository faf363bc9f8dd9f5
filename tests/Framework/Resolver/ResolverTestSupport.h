// Shared set-up of the resolver tests: the framework modules they need, started once for the
// whole binary, a builder of DNS messages in wire form, and small helpers to make records.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "Framework/Resolver/CDnsPacket.h"

namespace resolver_test
{
// A DNS message written byte by byte, big-endian, names as uncompressed labels unless a pointer
// is written explicitly.
class CWire
{
public:
    CWire& U8(unsigned uValue)
    {
        m_vecBytes.push_back(static_cast<uint8_t>(uValue));
        return *this;
    }
    CWire& U16(unsigned uValue) { return U8(uValue >> 8).U8(uValue & 0xFF); }
    CWire& U32(uint32_t uValue) { return U16(uValue >> 16).U16(uValue & 0xFFFF); }
    CWire& Bytes(const std::vector<uint8_t>& rvecBytes)
    {
        m_vecBytes.insert(m_vecBytes.end(), rvecBytes.begin(), rvecBytes.end());
        return *this;
    }
    CWire& Name(const std::string& rstrName) { return Bytes(NameBytes(rstrName)); }
    // A compression pointer to an earlier offset.
    CWire& Pointer(unsigned uOffset) { return U16(0xC000 | uOffset); }
    CWire& Header(unsigned uId, unsigned uFlags1, unsigned uFlags2, unsigned uQd, unsigned uAn, unsigned uNs,
                  unsigned uAr)
    {
        return U16(uId).U8(uFlags1).U8(uFlags2).U16(uQd).U16(uAn).U16(uNs).U16(uAr);
    }
    CWire& Question(const std::string& rstrName, unsigned uType, unsigned uClass = 1)
    {
        return Name(rstrName).U16(uType).U16(uClass);
    }
    // A record whose RDLENGTH is the size of the data given.
    CWire& Record(const std::string& rstrName, unsigned uType, uint32_t uTtl, const std::vector<uint8_t>& rvecData)
    {
        return RecordWithLength(rstrName, uType, uTtl, static_cast<unsigned>(rvecData.size()), rvecData);
    }
    // A record whose RDLENGTH is given apart from its data (to make it lie).
    CWire& RecordWithLength(const std::string& rstrName, unsigned uType, uint32_t uTtl, unsigned uLength,
                            const std::vector<uint8_t>& rvecData)
    {
        return Name(rstrName).U16(uType).U16(1).U32(uTtl).U16(uLength).Bytes(rvecData);
    }

    unsigned Size() const { return static_cast<unsigned>(m_vecBytes.size()); }
    const uint8_t* Data() const { return m_vecBytes.data(); }
    const std::vector<uint8_t>& Vector() const { return m_vecBytes; }

    static std::vector<uint8_t> NameBytes(const std::string& rstrName)
    {
        std::vector<uint8_t> vecBytes;
        size_t uStart = 0;
        while (uStart < rstrName.size())
        {
            size_t uDot = rstrName.find('.', uStart);
            if (uDot == std::string::npos)
            {
                uDot = rstrName.size();
            }
            vecBytes.push_back(static_cast<uint8_t>(uDot - uStart));
            vecBytes.insert(vecBytes.end(), rstrName.begin() + static_cast<std::ptrdiff_t>(uStart),
                            rstrName.begin() + static_cast<std::ptrdiff_t>(uDot));
            uStart = uDot + 1;
        }
        vecBytes.push_back(0);
        return vecBytes;
    }
    static std::vector<uint8_t> Ipv4(uint8_t u1, uint8_t u2, uint8_t u3, uint8_t u4) { return {u1, u2, u3, u4}; }
    static std::vector<uint8_t> Srv(unsigned uPriority, unsigned uWeight, unsigned uPort, const std::string& rstrTarget)
    {
        CWire data;
        data.U16(uPriority).U16(uWeight).U16(uPort).Name(rstrTarget);
        return data.Vector();
    }
    static std::vector<uint8_t> Soa(uint32_t uMinimum)
    {
        CWire data;
        data.Name("ns.example").Name("admin.example").U32(1).U32(3600).U32(600).U32(86400).U32(uMinimum);
        return data.Vector();
    }

private:
    std::vector<uint8_t> m_vecBytes;
};

// Records for the model and walk tests.
CDnsPacket::SRecord* MakeAddressRecord(const char* pszOwner, const char* pszAddress, uint32_t uTtl = 60);
CDnsPacket::SRecord* MakeCnameRecord(const char* pszOwner, const char* pszTarget, uint32_t uTtl = 60);
CDnsPacket::SRecord* MakeSrvRecord(const char* pszOwner, unsigned uPriority, unsigned uWeight, unsigned uPort,
                                   const char* pszTarget, uint32_t uTtl = 60);
CDnsPacket::SRecord* MakeNaptrRecord(const char* pszOwner, unsigned uOrder, unsigned uPreference, const char* pszFlags,
                                     const char* pszReplacement, uint32_t uTtl = 60);
CDnsPacket::SRecord* MakeSoaRecord(const char* pszOwner, uint32_t uMinimum, uint32_t uTtl = 60);
CDnsPacket::SRecord* MakeRecordWithoutData(const char* pszOwner, uint32_t uType, uint32_t uTtl = 60);
// A response to (name, type, IN) without records.
CDnsPacket* MakeResponse(const char* pszName, uint32_t uType);
std::vector<std::string> AddressTexts(const CList<CSocketAddr>& rlstAddresses);
}  // namespace resolver_test
