// The TLS library's use count, sessions (their DER form, identifiers and copies) and contexts.
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "Framework/Cap/CBlob.h"
#include "Framework/Crypto/CDiffieHellman.h"
#include "Framework/Tls/CTls.h"
#include "Framework/Tls/CTlsContext.h"
#include "Framework/Tls/CTlsSession.h"
#include "support/TlsTestSupport.h"

namespace tls_test
{
namespace
{
std::vector<unsigned char> Bytes(const CBlob& rBlob)
{
    return rBlob.GetSize() == 0 ? std::vector<unsigned char>()
                                : std::vector<unsigned char>(rBlob.GetData(), rBlob.GetData() + rBlob.GetSize());
}

std::vector<unsigned char> IdOf(SSL_SESSION* pSession)
{
    unsigned uLength = 0;
    const unsigned char* puId = SSL_SESSION_get_id(pSession, &uLength);
    return std::vector<unsigned char>(puId, puId + uLength);
}

class TlsLibraryTest : public TlsTest
{};

TEST_F(TlsLibraryTest, FirstUseInitialisesTheLibraryAndTheLastGivesItBack)
{
    CTls* pTls = CTls::Instance();
    ASSERT_NE(nullptr, pTls);
    unsigned uInitialisations = pTls->GetLibraryInitializations();
    {
        CTlsSession first;
        EXPECT_EQ(1u, pTls->GetInitializationCount());
        EXPECT_EQ(uInitialisations + 1, pTls->GetLibraryInitializations());
        CTlsSession* pSecond = new CTlsSession(&first);
        EXPECT_EQ(2u, pTls->GetInitializationCount());
        EXPECT_EQ(uInitialisations + 1, pTls->GetLibraryInitializations()) << "only the first use initialises";
        delete pSecond;
        EXPECT_EQ(1u, pTls->GetInitializationCount());
    }
    EXPECT_EQ(0u, pTls->GetInitializationCount());
    CTlsSession again;
    EXPECT_EQ(uInitialisations + 2, pTls->GetLibraryInitializations()) << "a use after the last initialises again";
}

class TlsSessionTest : public TlsTest, public ::testing::WithParamInterface<int>
{};

TEST_P(TlsSessionTest, StoreAndRestoreKeepTheSessionAndItsIdentifier)
{
    SSL_SESSION* pOpenSsl = MakeOpenSslSession(GetParam());
    ASSERT_NE(nullptr, pOpenSsl);
    CTlsSession session;
    session.SetOpenSslSession(pOpenSsl);
    // The object keeps a copy of its own.
    EXPECT_NE(pOpenSsl, session.GetOpenSslSession());
    CBlob id;
    ASSERT_EQ(resS_OK, session.GetId(&id));
    EXPECT_EQ(IdOf(pOpenSsl), Bytes(id));
    EXPECT_FALSE(Bytes(id).empty());

    CBlob der;
    ASSERT_EQ(resS_OK, session.Store(&der));
    unsigned char* puExpected = nullptr;
    int nLength = i2d_SSL_SESSION(pOpenSsl, &puExpected);
    EXPECT_EQ(std::vector<unsigned char>(puExpected, puExpected + nLength), Bytes(der)) << "plain DER, nothing added";
    OPENSSL_free(puExpected);

    CTlsSession restored;
    ASSERT_EQ(resS_OK, restored.Restore(&der));
    CBlob restoredId;
    ASSERT_EQ(resS_OK, restored.GetId(&restoredId));
    EXPECT_EQ(Bytes(id), Bytes(restoredId));

    CTlsSession copy(&restored);
    CBlob copyId;
    ASSERT_EQ(resS_OK, copy.GetId(&copyId));
    EXPECT_EQ(Bytes(id), Bytes(copyId));
    EXPECT_NE(restored.GetOpenSslSession(), copy.GetOpenSslSession()) << "copies never share the OpenSSL session";
    SSL_SESSION_free(pOpenSsl);
}

TEST_P(TlsSessionTest, BytesThatAreNoSessionAreRefusedAndTheHeldSessionStays)
{
    SSL_SESSION* pOpenSsl = MakeOpenSslSession(GetParam());
    CTlsSession session;
    session.SetOpenSslSession(pOpenSsl);
    CBlob id;
    ASSERT_EQ(resS_OK, session.GetId(&id));
    CBlob der;
    ASSERT_EQ(resS_OK, session.Store(&der));
    for (const std::string& strBad : {std::string("not a session"), std::string(), std::string("\x30\x82\xff\xff", 4)})
    {
        CBlob bad;
        if (!strBad.empty())
        {
            bad.Append(reinterpret_cast<const unsigned char*>(strBad.data()), static_cast<unsigned>(strBad.size()));
        }
        EXPECT_EQ(resFE_FAIL, session.Restore(&bad));
        CBlob after;
        ASSERT_EQ(resS_OK, session.GetId(&after));
        EXPECT_EQ(Bytes(id), Bytes(after));
    }
    // A truncated encoding is no session either.
    CBlob truncated;
    truncated.Append(der.GetData(), der.GetSize() / 2);
    EXPECT_EQ(resFE_FAIL, session.Restore(&truncated));
    SSL_SESSION_free(pOpenSsl);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsSessionTest, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
                         [](const ::testing::TestParamInfo<int>& rInfo) {
                             return rInfo.param == TLS1_2_VERSION ? "Tls12" : "Tls13";
                         });

TEST_F(TlsLibraryTest, EmptySessionStoresNothingAndHasNoIdentifier)
{
    CTlsSession empty;
    CBlob blob;
    blob.Append("kept");
    EXPECT_EQ(resS_OK, empty.Store(&blob));
    EXPECT_EQ(4u, blob.GetSize());
    EXPECT_EQ(resFE_INVALID_STATE, empty.GetId(&blob));
    EXPECT_EQ(4u, blob.GetSize());
    EXPECT_EQ(resFE_INVALID_ARGUMENT, empty.Store(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, empty.Restore(nullptr));
    EXPECT_EQ(resFE_INVALID_ARGUMENT, empty.GetId(nullptr));
}

TEST_F(TlsLibraryTest, CopyingAnEmptySessionEmptiesTheTarget)
{
    SSL_SESSION* pOpenSsl = MakeOpenSslSession(TLS1_2_VERSION);
    CTlsSession target;
    target.SetOpenSslSession(pOpenSsl);
    ASSERT_FALSE(target.IsEmpty());
    CTlsSession empty;
    target = empty;
    EXPECT_TRUE(target.IsEmpty()) << "an old session must not survive a copy of none";
    EXPECT_TRUE(TakeAsserts().empty());
    SSL_SESSION_free(pOpenSsl);
}

// ---- Contexts ----

class TlsContextTest : public TlsTest
{};

TEST_F(TlsContextTest, DefaultContextIsTheSafeOne)
{
    CTlsContext context;
    bool bAuthenticate = false;
    context.GetPeerAuthentication(&bAuthenticate);
    EXPECT_TRUE(bAuthenticate);
    CCertificateChain chain;
    context.GetCertificateChain(&chain);
    EXPECT_EQ(0u, chain.GetSize());
    CString strCiphers;
    context.GetCiphers(&strCiphers);
    EXPECT_STREQ("HIGH:!aNULL:!eNULL:!MD5:!RC4", strCiphers.CStr());
    CDiffieHellman dh;
    context.GetEphemeralDiffieHellman(&dh);
    EXPECT_EQ(nullptr, dh.CreateEvpPkey());
    CVector<ETlsVersion> vecVersions;
    context.GetProtocolVersions(&vecVersions);
    ASSERT_EQ(2u, vecVersions.GetSize());
    EXPECT_EQ(eTLS_VERSION_TLS_1_2, vecVersions[0]);
    EXPECT_EQ(eTLS_VERSION_TLS_1_3, vecVersions[1]);
    CVector<CCertificate> vecTrusted;
    context.GetTrustedCertificates(&vecTrusted);
    EXPECT_EQ(0u, vecTrusted.GetSize());
    CString strHost("x");
    context.GetPeerHostName(&strHost);
    EXPECT_TRUE(strHost.IsEmpty());
    // The default cipher list has no suite without authentication or encryption.
    SSL_CTX* pCtx = SSL_CTX_new(TLS_method());
    ASSERT_EQ(1, SSL_CTX_set_cipher_list(pCtx, strCiphers.CStr()));
    STACK_OF(SSL_CIPHER)* pCiphers = SSL_CTX_get_ciphers(pCtx);
    for (int i = 0; i < sk_SSL_CIPHER_num(pCiphers); ++i)
    {
        const SSL_CIPHER* pCipher = sk_SSL_CIPHER_value(pCiphers, i);
        EXPECT_NE(NID_auth_null, SSL_CIPHER_get_auth_nid(pCipher)) << SSL_CIPHER_get_name(pCipher);
        EXPECT_NE(NID_undef, SSL_CIPHER_get_cipher_nid(pCipher)) << SSL_CIPHER_get_name(pCipher);
    }
    SSL_CTX_free(pCtx);
}

TEST_F(TlsContextTest, ProtocolVersionsReadBackAsSet)
{
    CTlsContext context;
    for (const std::vector<ETlsVersion>& vec :
         {std::vector<ETlsVersion>{eTLS_VERSION_TLS_1_0}, std::vector<ETlsVersion>{},
          std::vector<ETlsVersion>{eTLS_VERSION_TLS_1_3, eTLS_VERSION_SSL_3_0}})
    {
        CVector<ETlsVersion> vecSet;
        for (ETlsVersion e : vec)
        {
            vecSet.Append(e);
        }
        context.SetProtocolVersions(&vecSet);
        CVector<ETlsVersion> vecRead;
        context.GetProtocolVersions(&vecRead);
        ASSERT_EQ(vec.size(), vecRead.GetSize());
        for (unsigned u = 0; u < vecRead.GetSize(); ++u)
        {
            EXPECT_EQ(vec[u], vecRead[u]);
        }
    }
}

TEST_F(TlsContextTest, CopiesReadBackEqual)
{
    CTlsContext source = ServerContext(Keys().localhost);
    CVector<CCertificate> vecTrusted;
    vecTrusted.Append(MakeCertificate(Keys().ca, false));
    source.SetTrustedCertificates(&vecTrusted);
    CString strHost("sip.example");
    source.SetPeerHostName(&strHost);
    CString strCiphers("ECDHE+AESGCM");
    source.SetCiphers(&strCiphers);
    SetVersions(source, {eTLS_VERSION_TLS_1_3});

    CTlsContext byReference(source);
    CTlsContext byPointer(&source);
    CTlsContext assigned;
    assigned = source;
    for (const CTlsContext* pCopy : {&byReference, &byPointer, &assigned})
    {
        bool bAuthenticate = true;
        pCopy->GetPeerAuthentication(&bAuthenticate);
        EXPECT_FALSE(bAuthenticate);
        CCertificateChain chain;
        CCertificateChain sourceChain;
        pCopy->GetCertificateChain(&chain);
        source.GetCertificateChain(&sourceChain);
        EXPECT_TRUE(chain == sourceChain);
        EXPECT_EQ(2u, chain.GetSize());
        CVector<CCertificate> vec;
        pCopy->GetTrustedCertificates(&vec);
        ASSERT_EQ(1u, vec.GetSize());
        EXPECT_TRUE(vec[0] == vecTrusted[0]);
        CString str;
        pCopy->GetPeerHostName(&str);
        EXPECT_STREQ("sip.example", str.CStr());
        pCopy->GetCiphers(&str);
        EXPECT_STREQ("ECDHE+AESGCM", str.CStr());
        CVector<ETlsVersion> vecVersions;
        pCopy->GetProtocolVersions(&vecVersions);
        ASSERT_EQ(1u, vecVersions.GetSize());
        EXPECT_EQ(eTLS_VERSION_TLS_1_3, vecVersions[0]);
    }
    // A null source gives the defaults.
    CTlsContext fromNull(static_cast<const CTlsContext*>(nullptr));
    bool bAuthenticate = false;
    fromNull.GetPeerAuthentication(&bAuthenticate);
    EXPECT_TRUE(bAuthenticate);
}

TEST_F(TlsContextTest, NullArgumentsAreReportedAndChangeNothing)
{
    CTlsContext context;
    context.SetProtocolVersions(nullptr);
    context.GetPeerAuthentication(nullptr);
    context.GetCiphers(nullptr);
    context.GetProtocolVersions(nullptr);
    std::vector<std::string> vecAsserts = TakeAsserts();
    ASSERT_EQ(4u, vecAsserts.size());
    EXPECT_EQ(0u, vecAsserts[0].find("pveceProtocolVersions"));
    EXPECT_EQ(0u, vecAsserts[1].find("pbAuthenticatePeer"));
    EXPECT_EQ(0u, vecAsserts[2].find("pstrCiphers"));
    CVector<ETlsVersion> vecVersions;
    context.GetProtocolVersions(&vecVersions);
    EXPECT_EQ(2u, vecVersions.GetSize());
}
}  // namespace
}  // namespace tls_test
