// The signature check on images signed for real: osslsigncode signs a small edition with a leaf
// certificate of a throw-away root, and each change a publisher must catch (a payload byte, a
// header byte, a byte between sections, a cut signature, a changed signature, data behind the
// table, the wrong root) fails with a message that says which check failed; a tag block and a
// changed CheckSum, which the signature does not cover, pass.
#include "authenticode/authenticode_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "edition/image_report.h"
#include "resource_image_builder.h"
#include "pe/tag_writer.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// One key folder for the suite: a root, a code-signing leaf it issued, a leaf for e-mail only, and
// an unrelated root; and the small edition signed with each leaf.
class AuthenticodeCheck : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    openssl_ = FindProgram("openssl");
    osslsigncode_ = FindProgram("osslsigncode");
    if (openssl_.empty() || osslsigncode_.empty()) return;
    char pattern[] = "/tmp/exestub-AuthenticodeCheck-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new fs::path(pattern);
    MakeRoot("root", "exestub test root");
    MakeRoot("other-root", "another root");
    MakeLeaf("leaf", "exestub test leaf", "codeSigning");
    MakeLeaf("mail-leaf", "exestub mail leaf", "emailProtection");
    // A gap between .text and .rsrc (as finish leaves one) and a .reloc behind .rsrc.
    const Bytes edition =
        test::BuildResourceImage(test::EditionResources(), {}, {0x1000, true}).bytes;
    ASSERT_TRUE(test::WriteFileBytes(*dir_ / "edition.exe", edition));
    signed_ = new Bytes(Sign("leaf"));
    mailSigned_ = new Bytes(Sign("mail-leaf"));
  }

  static void TearDownTestSuite() {
    if (dir_ != nullptr) fs::remove_all(*dir_);
    delete dir_;
    delete signed_;
    delete mailSigned_;
    dir_ = nullptr;
  }

  void SetUp() override {
    if (dir_ == nullptr) GTEST_SKIP() << "needs openssl and osslsigncode (scripts/deps.sh)";
  }

  static void Run(const std::string& program, const std::vector<std::string>& args) {
    const test::ToolOutcome outcome = test::RunTool(program.c_str(), args);
    ASSERT_EQ(outcome.exitCode, 0) << program << ": " << outcome.err;
  }

  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  static void MakeRoot(const std::string& name, const std::string& subject) {
    Run(openssl_, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj",
                   "/CN=" + subject, "-keyout", Path(name + ".key"), "-out", Path(name + ".pem")});
  }

  static void MakeLeaf(const std::string& name, const std::string& subject,
                       const std::string& usage) {
    Run(openssl_, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + subject, "-keyout",
                   Path(name + ".key"), "-out", Path(name + ".csr")});
    ASSERT_TRUE(test::WriteFileBytes(Path(name + ".ext"), "extendedKeyUsage=" + usage + "\n"));
    Run(openssl_, {"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("root.pem"), "-CAkey",
                   Path("root.key"), "-days", "3650", "-set_serial", "7", "-extfile",
                   Path(name + ".ext"), "-out", Path(name + ".pem")});
  }

  static Bytes Sign(const std::string& leaf) {
    const std::string out = Path("signed-" + leaf + ".exe");
    Run(osslsigncode_,
        {"sign", "-h", "sha256", "-certs", Path(leaf + ".pem"), "-key", Path(leaf + ".key"),
         "-time", "1700000000", "-in", Path("edition.exe"), "-out", out});
    const std::string bytes = test::ReadFileBytes(out);
    return Bytes(bytes.begin(), bytes.end());
  }

  static SignatureCheck Check(const Bytes& image, const std::string& ca) {
    return CheckAuthenticodeSignature(image.data(), image.size(), ca.empty() ? "" : Path(ca));
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }

  static std::string openssl_;
  static std::string osslsigncode_;
  static fs::path* dir_;
  static Bytes* signed_;
  static Bytes* mailSigned_;
};

std::string AuthenticodeCheck::openssl_;
std::string AuthenticodeCheck::osslsigncode_;
fs::path* AuthenticodeCheck::dir_ = nullptr;
Bytes* AuthenticodeCheck::signed_ = nullptr;
Bytes* AuthenticodeCheck::mailSigned_ = nullptr;

struct Layout {
  size_t peOffset = 0;
  size_t table = 0;      // C
  size_t blobEnd = 0;    // behind the signature blob
  size_t payload = 0;    // the data of record 1001
  size_t relocLast = 0;  // the last byte of .reloc, the last section
};

Layout Find(const Bytes& image) {
  ImageReport report;
  std::string error;
  EXPECT_TRUE(ReadImageReport(image.data(), image.size(), &report, &error)) << error;
  Layout layout;
  layout.peOffset = report.pe.peOffset;
  layout.table = report.certificate ? report.certificate->offset : 0;
  layout.blobEnd = report.certificate ? report.certificate->blobEnd : 0;
  for (const ResourceInfo& info : report.resources) {
    if (info.recordKind == PayloadRecordKind::kRecord && info.record.name == "page.html") {
      layout.payload = info.record.dataOffset;
    }
  }
  const PeSection& reloc = report.pe.sections.back();
  layout.relocLast = reloc.pointerToRawData + reloc.sizeOfRawData - 1;
  return layout;
}

void Put32(Bytes* image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST_F(AuthenticodeCheck, PassesWhatTheSignatureDoesNotCover) {
  ASSERT_TRUE(SignatureCheckAvailable());
  const Layout at = Find(*signed_);
  ASSERT_NE(at.table, 0u);
  Bytes checksumChanged = *signed_;
  checksumChanged[at.peOffset + 88] ^= 0x5A;
  Bytes tagged = *signed_;
  TagPlacement placement;
  ASSERT_EQ(WriteTag(&tagged, "campaign-7", &placement), TagWriteError::kNone);
  Bytes taggedOwnChecksum = tagged;
  ASSERT_TRUE(StoreUntaggedChecksum(*signed_, &tagged));
  ASSERT_TRUE(UpdateStoredChecksum(&taggedOwnChecksum));
  struct Case {
    const char* name;
    const Bytes* image;
    const char* ca;
  };
  const Case cases[] = {
      {"as signed", signed_, ""},
      {"as signed, chain to the root", signed_, "root.pem"},
      {"another CheckSum", &checksumChanged, "root.pem"},
      {"tagged", &tagged, "root.pem"},
      {"tagged, its own CheckSum", &taggedOwnChecksum, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureCheck check = Check(*c.image, c.ca);
    EXPECT_TRUE(check.faults.empty()) << Joined(check.faults);
    EXPECT_EQ(check.digestName, "SHA-256");
    EXPECT_EQ(check.signer, "CN=exestub test leaf");
    EXPECT_EQ(check.trustChecked, *c.ca != 0);
  }
}

TEST_F(AuthenticodeCheck, SaysWhichCheckFails) {
  const Layout at = Find(*signed_);
  ASSERT_NE(at.payload, 0u);
  const auto changed = [](size_t offset) {
    return [offset](Bytes* image) { (*image)[offset] ^= 0x01; };
  };
  struct Case {
    const char* name;
    std::function<void(Bytes*)> change;
    const char* ca;
    const char* fault;
  };
  const Case cases[] = {
      {"a payload byte, the CheckSum fixed",
       [&](Bytes* image) {
         (*image)[at.payload] ^= 0x20;
         ASSERT_TRUE(UpdateStoredChecksum(image));
       },
       "", "image digest mismatch"},
      {"a byte of the DOS header", changed(0x20), "", "image digest mismatch"},
      {"the section table", changed(at.peOffset + 24 + 224 + 8), "", "image digest mismatch"},
      {"a zero byte between .text and .rsrc", changed(0x800), "", "image digest mismatch"},
      {"the last byte of the last section", changed(at.relocLast), "", "image digest mismatch"},
      {"the signature cut short",
       [&](Bytes* image) {
         image->resize(at.blobEnd - 100);
         Put32(image, at.peOffset + 156, uint32_t(image->size() - at.table));
       },
       "", "truncated signature"},
      {"the file cut inside the signature", [&](Bytes* image) { image->resize(at.blobEnd - 100); },
       "", "truncated signature: the certificate table reaches past the end of the file"},
      {"the signature's last byte", changed(at.blobEnd - 1), "",
       "the signature does not verify with the certificate of CN=exestub test leaf"},
      {"data behind the table", [](Bytes* image) { image->insert(image->end(), 16, 0); }, "",
       "16 bytes behind the certificate table, which no signature covers"},
      {"another root", [](Bytes*) {}, "other-root.pem",
       "untrusted signer: the certificate of CN=exestub test leaf does not lead to a root in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = *signed_;
    c.change(&image);
    const SignatureCheck check = Check(image, c.ca);
    ASSERT_EQ(check.faults.size(), 1u) << Joined(check.faults);
    EXPECT_NE(check.faults[0].find(c.fault), std::string::npos) << check.faults[0];
    EXPECT_FALSE(check.trustChecked);
  }
}

TEST_F(AuthenticodeCheck, AsksTheSignerToAllowCodeSigning) {
  EXPECT_TRUE(Check(*mailSigned_, "").faults.empty());  // the signature itself verifies
  const SignatureCheck check = Check(*mailSigned_, "root.pem");
  ASSERT_EQ(check.faults.size(), 1u) << Joined(check.faults);
  EXPECT_NE(check.faults[0].find("does not allow code signing"), std::string::npos)
      << check.faults[0];
}

TEST_F(AuthenticodeCheck, RefusesAnUnsignedImageAndAMissingCaFile) {
  const Bytes edition = test::BuildResourceImage(test::EditionResources()).bytes;
  EXPECT_EQ(Joined(Check(edition, "").faults), "no certificate table (the image is not signed)\n");
  const SignatureCheck check = Check(*signed_, "missing.pem");
  ASSERT_EQ(check.faults.size(), 1u);
  EXPECT_EQ(check.faults[0].rfind("cannot read the CA file ", 0), 0u) << check.faults[0];
}

}  // namespace
}  // namespace exestub::tool
