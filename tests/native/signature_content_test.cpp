// The signature check's portable readers, on hand-made DER: the signer's name as both tools print
// it, the CA file's certificates, the SpcIndirectDataContent and the certificate entry. Whatever
// they accept or refuse, the OpenSSL and the CryptoAPI build accept or refuse alike.
#include "authenticode/signature_content.h"

#ifdef EXESTUB_TEST_WITH_OPENSSL
#include <openssl/bio.h>
#include <openssl/x509.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authenticode/certificate_text.h"
#include "authenticode/der_reader.h"

namespace exestub::tool {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A DER element with a short or a two-byte length.
Bytes Der(uint8_t tag, const Bytes& value) {
  Bytes out = {tag};
  if (value.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.insert(out.end(),
               {0x82, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Text(uint8_t tag, const std::string& text) {
  return Der(tag, Bytes(text.begin(), text.end()));
}

Bytes Attribute(const std::string& oidHex, const Bytes& value) {
  return Der(kDerSequence, Cat({Der(kDerObjectId, FromHex(oidHex)), value}));
}

const std::string kCn = "550403";

struct NameCase {
  const char* name;
  Bytes der;
  const char* text;
};

std::vector<NameCase> NameCases() {
  return {
      // What `openssl x509 -nameopt RFC2253` printed for this subject: RDNs and the attributes
      // of a multi-valued RDN last first, escapes, UTF-8 bytes as \XX.
      {"openssl's own",
       FromHex("306c310b300906035504061302465231133011060355040a0c0a41636d652c20496e632e31143008"
               "06035504030c01623008060355040b0c01613110300e06035504030c0723c3a93b20782031133011"
               "060a0992268993f22c64011916036f7267310b3009060355040513023132"),
       "serialNumber=12,DC=org,CN=\\#\\C3\\A9\\; x\\ ,OU=a+CN=b,O=Acme\\, Inc.,C=FR"},
      {"a BMPString",
       Der(kDerSequence, Der(kDerSet, Attribute(kCn, Der(0x1E, {0x00, 'A', 0x04, 0x16})))),
       "CN=A\\D0\\96"},
      {"a control character and a leading blank",
       Der(kDerSequence, Der(kDerSet, Attribute(kCn, Text(0x0C, " a\tb")))), "CN=\\ a\\09b"},
      {"an unknown type", Der(kDerSequence, Der(kDerSet, Attribute("2a0304", Text(0x0C, "zz")))),
       "1.2.3.4=#0C027A7A"},
      {"a value that is no string",
       Der(kDerSequence, Der(kDerSet, Attribute(kCn, Der(kDerInteger, {7})))), "CN=#020107"},
      {"the empty name", Der(kDerSequence, {}), ""},
      {"an empty RDN among others",
       Der(kDerSequence, Cat({Der(kDerSet, Attribute(kCn, Text(0x0C, "a"))), Der(kDerSet, {}),
                              Der(kDerSet, Attribute(kCn, Text(0x0C, "b")))})),
       "CN=b,CN=a"},
      {"an RDN that is no SET", Der(kDerSequence, Der(kDerSequence, {})), "?"},
      {"a byte behind the name", Cat({Der(kDerSequence, {}), {0}}), "?"},
      {"no SEQUENCE", Der(kDerSet, {}), "?"},
      {"an attribute without its value",
       Der(kDerSequence, Der(kDerSet, Der(kDerSequence, Der(kDerObjectId, FromHex(kCn))))), "?"},
  };
}

TEST(CertificateText, PrintsNamesAsRfc2253) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatDistinguishedName(c.der.data(), c.der.size()), c.text);
  }
}

#ifdef EXESTUB_TEST_WITH_OPENSSL
// Signers were printed by OpenSSL before this reader printed them on every platform: a name
// OpenSSL decodes is printed as its RFC 2253 printing has it.
TEST(CertificateText, PrintsNamesAsOpenSslDoes) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.name);
    const unsigned char* cursor = c.der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(c.der.size()));
    if (name == nullptr || cursor != c.der.data() + c.der.size()) {
      X509_NAME_free(name);  // a name OpenSSL never printed (a value that is no string type)
      continue;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    ASSERT_GE(X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253), 0);
    char* text = nullptr;
    const long size = BIO_get_mem_data(bio, &text);
    EXPECT_EQ(FormatDistinguishedName(c.der.data(), c.der.size()),
              std::string(text, static_cast<size_t>(size)));
    BIO_free(bio);
    X509_NAME_free(name);
  }
}
#endif

TEST(CertificateText, ReadsTheCertificatesOfAPemFile) {
  const std::string kFirst =
      "-----BEGIN CERTIFICATE-----\r\nMIIB\r\nAg==\r\n-----END CERTIFICATE-----\r\n";
  std::vector<Bytes> found;
  ASSERT_EQ(
      ReadPemCertificates("Subject: x\n" + kFirst +
                              "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
                              "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n",
                          &found),
      PemRead::kOk);
  EXPECT_EQ(found, (std::vector<Bytes>{{0x30, 0x82, 0x01, 0x02}, {0x30, 0x00}}));
  struct Case {
    const char* name;
    const char* text;
    PemRead read;
  };
  const Case refused[] = {
      {"nothing", "", PemRead::kNoCertificate},
      {"a key alone", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       PemRead::kNoCertificate},
      {"no end line", "-----BEGIN CERTIFICATE-----\nMAA=\n", PemRead::kMalformed},
      {"a byte outside base64", "-----BEGIN CERTIFICATE-----\nMA*A\n-----END CERTIFICATE-----",
       PemRead::kMalformed},
      {"data behind the padding",
       "-----BEGIN CERTIFICATE-----\nMA==MA==\n-----END CERTIFICATE-----", PemRead::kMalformed},
      {"one sextet too many", "-----BEGIN CERTIFICATE-----\nMAAAA\n-----END CERTIFICATE-----",
       PemRead::kMalformed},
      {"an empty block", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----",
       PemRead::kMalformed},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadPemCertificates(c.text, &found), c.read);
  }
}

TEST(DerReader, ReadsLengthsAndObjectIds) {
  DerElement element;
  const Bytes longForm = Cat({{0x04, 0x82, 0x01, 0x00}, Bytes(256, 0xAA)});
  ASSERT_EQ(ReadDerElement(longForm.data(), longForm.size(), &element), DerRead::kOk);
  EXPECT_EQ(element.size, 256u);
  EXPECT_EQ(element.headerSize, 4u);
  struct Case {
    const char* name;
    Bytes der;
    DerRead read;
  };
  const Case cases[] = {
      {"contents cut short", {0x30, 0x03, 0x00}, DerRead::kTruncated},
      {"length bytes cut short", {0x30, 0x82, 0x01}, DerRead::kTruncated},
      {"an indefinite length", {0x30, 0x80, 0x00, 0x00}, DerRead::kMalformed},
      {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 0}, DerRead::kMalformed},
      {"a high tag number", {0x1F, 0x81, 0x00}, DerRead::kMalformed},
      {"a length past 4 GiB of input", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, DerRead::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadDerElement(c.der.data(), c.der.size(), &element), c.read);
  }
  const struct {
    Bytes der;
    const char* dotted;
  } oids[] = {
      {Der(kDerObjectId, FromHex("2b060104018237020104")), "1.3.6.1.4.1.311.2.1.4"},
      {Der(kDerObjectId, FromHex("8837")), "2.999"},
      {Der(kDerObjectId, FromHex("2b86")), ""},  // ends inside a subidentifier
  };
  for (const auto& oid : oids) {
    ASSERT_EQ(ReadDerElement(oid.der.data(), oid.der.size(), &element), DerRead::kOk);
    EXPECT_EQ(DottedObjectId(element), oid.dotted);
  }
}

const std::string kPeImageOidHex = "2b06010401823702010f";
const std::string kSha256OidHex = "608648016503040201";

Bytes IndirectDataContent(const Bytes& attribute, const Bytes& digestInfo) {
  return Der(kDerSequence, Cat({attribute, digestInfo}));
}

TEST(SignatureContent, ReadsTheSpcIndirectDataContent) {
  const Bytes peImage = Attribute(kPeImageOidHex, Der(kDerSequence, {}));
  const Bytes digest(32, 0x5A);
  const Bytes digestInfo = Der(
      kDerSequence,
      Cat({Der(kDerSequence, Cat({Der(kDerObjectId, FromHex(kSha256OidHex)), Der(kDerNull, {})})),
           Der(kDerOctetString, digest)}));
  const Bytes good = IndirectDataContent(peImage, digestInfo);
  IndirectData data;
  std::string fault;
  ASSERT_TRUE(ParseIndirectData(kIndirectDataOid, good.data(), good.size(), &data, &fault))
      << fault;
  EXPECT_EQ(data.digestOid, "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Bytes(data.digest, data.digest + data.digestSize), digest);
  EXPECT_EQ(data.signedValue, good.data() + 2);
  EXPECT_EQ(data.signedValueSize, good.size() - 2);
  ASSERT_NE(FindDigestAlgorithm(data.digestOid), nullptr);
  EXPECT_EQ(FindDigestAlgorithm(data.digestOid)->size, digest.size());

  const Bytes noParameters =
      Der(kDerSequence, Cat({Der(kDerSequence, Der(kDerObjectId, FromHex(kSha256OidHex))),
                             Der(kDerOctetString, digest)}));
  struct Case {
    const char* name;
    const char* type;
    Bytes der;
    const char* fault;  // empty: accepted
  };
  const Case cases[] = {
      {"DigestInfo without parameters", kIndirectDataOid,
       IndirectDataContent(peImage, noParameters), ""},
      {"another content type", "1.2.840.113549.1.7.1", good, "no SpcIndirectDataContent"},
      {"no content", kIndirectDataOid, {}, "missing or not a SEQUENCE"},
      {"a byte behind it", kIndirectDataOid, Cat({good, {0}}), "missing or not a SEQUENCE"},
      {"one SEQUENCE", kIndirectDataOid, Der(kDerSequence, peImage), "not two SEQUENCEs"},
      {"three SEQUENCEs", kIndirectDataOid,
       Der(kDerSequence, Cat({peImage, digestInfo, digestInfo})), "not two SEQUENCEs"},
      {"another data type", kIndirectDataOid,
       IndirectDataContent(Attribute(kSha256OidHex, {}), digestInfo),
       "does not describe a PE image"},
      {"a DigestInfo without its digest", kIndirectDataOid,
       IndirectDataContent(
           peImage,
           Der(kDerSequence, Der(kDerSequence, Der(kDerObjectId, FromHex(kSha256OidHex))))),
       "DigestInfo is malformed"},
      {"a DigestInfo with a third field", kIndirectDataOid,
       IndirectDataContent(
           peImage,
           Der(kDerSequence, Cat({Der(kDerSequence, Der(kDerObjectId, FromHex(kSha256OidHex))),
                                  Der(kDerOctetString, digest), Der(kDerNull, {})}))),
       "DigestInfo is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fault.clear();
    const bool read = ParseIndirectData(c.type, c.der.data(), c.der.size(), &data, &fault);
    EXPECT_EQ(read, *c.fault == 0);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
  }
  EXPECT_EQ(FindDigestAlgorithm("1.2.840.113549.1.1.11"), nullptr);  // sha256WithRSAEncryption
}

TEST(SignatureContent, FindsTheBlobInTheFirstCertificateEntry) {
  // A file of 16 bytes of image, then the table at 16.
  const auto image = [](uint32_t dwLength, uint16_t revision, const Bytes& blob) {
    Bytes file(16, 0);
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(dwLength >> (8 * i)));
    file.insert(file.end(),
                {static_cast<uint8_t>(revision), static_cast<uint8_t>(revision >> 8), 2, 0});
    file.insert(file.end(), blob.begin(), blob.end());
    return file;
  };
  const Bytes blob = Der(kDerSequence, Bytes(5, 1));
  struct Case {
    const char* name;
    Bytes file;
    uint64_t tableSize;
    const char* fault;  // empty: found
  };
  const Case cases[] = {
      {"a blob and its padding", Cat({image(8 + 8, 0x200, blob), {0}}), 16, ""},
      {"a table of 4 bytes", image(16, 0x200, blob), 4, "the certificate table is too short"},
      {"revision 1", image(16, 0x100, blob), 16, "no PKCS#7 signature (revision 0x0100, type 2)"},
      {"dwLength past the table", image(24, 0x200, blob), 16, "the first entry's dwLength (24)"},
      {"dwLength inside its header", image(4, 0x200, blob), 16, "the first entry's dwLength (4)"},
      {"a blob longer than its entry", image(8 + 6, 0x200, Cat({blob, {0, 0}})), 16,
       "truncated signature: the signature blob is longer"},
      {"a SET", image(16, 0x200, Der(kDerSet, Bytes(5, 1))), 16, "holds no DER SEQUENCE"},
      {"an indefinite length", image(16, 0x200, {0x30, 0x80, 0, 0, 0, 0, 0, 0}), 16,
       "holds no DER SEQUENCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthenticodeCoverage coverage;
    coverage.hasTable = true;
    coverage.tableOffset = 16;
    coverage.tableSize = c.tableSize;
    const uint8_t* found = nullptr;
    size_t foundSize = 0;
    std::string fault;
    const bool ok =
        FindSignatureBlob(c.file.data(), c.file.size(), coverage, &found, &foundSize, &fault);
    EXPECT_EQ(ok, *c.fault == 0);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    if (ok) {
      EXPECT_EQ(found, c.file.data() + 24);
      EXPECT_EQ(foundSize, blob.size());
    }
  }
}

}  // namespace
}  // namespace exestub::tool
