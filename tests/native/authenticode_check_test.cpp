// The signature check on images signed for real: osslsigncode signs a small edition with a leaf
// certificate of a throw-away root, and each change a publisher must catch (a payload byte, a
// header byte, a byte between sections, a cut signature, a changed signature, data behind the
// table, the wrong root) fails with a message that says which check failed; a tag block and a
// changed CheckSum, which the signature does not cover, pass.
#include "authenticode/authenticode_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "edition/image_report.h"
#include "pe/pe_image.h"
#include "pe/tag_writer.h"
#include "resource_image_builder.h"
#include "test_files.h"

namespace exestub::tool {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Walks the folders of PATH in order and returns the first path the process may execute, or an
// empty string when none matches, which callers read as "not installed". An unset PATH falls back
// to /usr/bin and /bin. An empty entry in PATH yields the bare name, which access then looks up in
// the current folder.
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
  // Runs once before the first test. Leaving early keeps dir_ null, and SetUp reads that as the
  // sign to skip, so dir_ may only be set once both programs are found. The order below matters:
  // the roots come before the leaves, which are issued with root.pem and root.key, and edition.exe
  // is written before Sign reads it.
  static void SetUpTestSuite() {
    openssl_ = FindProgram("openssl");
    osslsigncode_ = FindProgram("osslsigncode");
    if (openssl_.empty() || osslsigncode_.empty()) return;
    // mkdtemp overwrites the trailing X characters in place, so this has to be a writable array
    // and not a pointer to a literal.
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

  // Also runs when the setup stopped early. Deleting null pointers does nothing, but remove_all
  // needs a real path, hence the check on dir_.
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

  // The ASSERT ends Run alone, not its caller: after a failed command the caller goes on to its
  // next step, and the first failure reported is the one that names the program and its stderr.
  static void Run(const std::string& program, const std::vector<std::string>& args) {
    const test::ToolOutcome outcome = test::RunTool(program.c_str(), args);
    ASSERT_EQ(outcome.exitCode, 0) << program << ": " << outcome.err;
  }

  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }

  // Makes a self-signed certificate, name.pem, with its key in name.key. The key is left
  // unencrypted (-nodes) so that no later command stops to ask for a passphrase.
  static void MakeRoot(const std::string& name, const std::string& subject) {
    Run(openssl_, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj",
                   "/CN=" + subject, "-keyout", Path(name + ".key"), "-out", Path(name + ".pem")});
  }

  // Issues a leaf in two steps: a request with a new key, then a certificate signed by "root". The
  // extended key usage goes through a small extension file, and it is what sets the two leaves
  // apart when the signer is checked for code signing.
  static void MakeLeaf(const std::string& name, const std::string& subject,
                       const std::string& usage) {
    Run(openssl_, {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + subject, "-keyout",
                   Path(name + ".key"), "-out", Path(name + ".csr")});
    ASSERT_TRUE(test::WriteFileBytes(Path(name + ".ext"), "extendedKeyUsage=" + usage + "\n"));
    Run(openssl_, {"x509", "-req", "-in", Path(name + ".csr"), "-CA", Path("root.pem"), "-CAkey",
                   Path("root.key"), "-days", "3650", "-set_serial", "7", "-extfile",
                   Path(name + ".ext"), "-out", Path(name + ".pem")});
  }

  // Signs a file of the suite's folder and returns the signed bytes. Leaf, digest and input name
  // all go into the output name, for example signed-leaf-md5-edition.exe, so that one signing does
  // not collide with another. The fixed -time keeps the stated signing time the same from run to
  // run.
  static Bytes Sign(const std::string& leaf, const std::string& digest = "sha256",
                    const std::string& in = "edition.exe") {
    const std::string out = Path("signed-" + leaf + "-" + digest + "-" + in);
    Run(osslsigncode_, {"sign", "-h", digest, "-certs", Path(leaf + ".pem"), "-key",
                        Path(leaf + ".key"), "-time", "1700000000", "-in", Path(in), "-out", out});
    const std::string bytes = test::ReadFileBytes(out);
    return Bytes(bytes.begin(), bytes.end());
  }

  // `ca` is a file name inside the suite's folder. An empty one is handed on as an empty path,
  // which asks for the signature alone to be checked, without a chain to a root.
  static SignatureCheck Check(const Bytes& image, const std::string& ca) {
    return CheckAuthenticodeSignature(image.data(), image.size(), ca.empty() ? "" : Path(ca));
  }

  // Ends every line with a newline, so an empty list gives "" and one fault compares equal to its
  // text plus "\n".
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }

  // Shared by all tests of the suite and made once, because creating keys and signing is slow.
  // Tests must copy *signed_ before changing it, or later tests would see the change.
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

// File offsets of the places the tests change. A zero in table, blobEnd or payload means that the
// image has no such part, so tests assert on the ones they need before using them.
struct Layout {
  size_t peOffset = 0;
  size_t table = 0;      // C
  size_t blobEnd = 0;    // behind the signature blob
  size_t payload = 0;    // the data of record 1001
  size_t relocLast = 0;  // the last byte of .reloc, the last section
};

// Reads the offsets from the image's own report, so the tests do not depend on how large a
// signature turns out. The image must have a last section with raw data: for one at 0x1400 with
// 0x200 bytes, relocLast is 0x1400 + 0x200 - 1 = 0x15ff.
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

// Writes the value little-endian over four existing bytes: 0x15f8 becomes f8 15 00 00. The image
// is not grown, so offset + 4 must not pass its end.
void Put32(Bytes* image, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST_F(AuthenticodeCheck, PassesWhatTheSignatureDoesNotCover) {
  ASSERT_TRUE(SignatureCheckAvailable());
  const Layout at = Find(*signed_);
  ASSERT_NE(at.table, 0u);
  Bytes checksumChanged = *signed_;
  // The CheckSum field lies 88 bytes behind the PE offset: 4 for the signature, 20 for the file
  // header, 64 into the optional header. XOR with a nonzero value changes the byte whatever it
  // held.
  checksumChanged[at.peOffset + 88] ^= 0x5A;
  Bytes tagged = *signed_;
  TagPlacement placement;
  ASSERT_EQ(WriteTag(&tagged, "campaign-7", &placement), TagWriteError::kNone);
  // Copied before either checksum call, so the two tagged images start out equal and differ only
  // in which call sets their CheckSum.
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
    // The chain counts as checked exactly when the case names a CA file.
    EXPECT_EQ(check.trustChecked, *c.ca != 0);
  }
}

TEST_F(AuthenticodeCheck, SaysWhichCheckFails) {
  const Layout at = Find(*signed_);
  ASSERT_NE(at.payload, 0u);
  // The offset is captured by value because the returned function is called long after this call
  // has ended. Flipping one bit guarantees a different byte.
  const auto changed = [](size_t offset) {
    return [offset](Bytes* image) { (*image)[offset] ^= 0x01; };
  };
  struct Case {
    const char* name;
    std::function<void(Bytes*)> change;
    const char* ca;
    const char* fault;
  };
  // Each case breaks one thing in a fresh copy. The section table offset is made of 24 bytes of PE
  // signature and file header, 224 of PE32 optional header, and 8 into the first section header,
  // its VirtualSize field.
  const Case cases[] = {
      {"a payload byte, the CheckSum fixed",
       [&](Bytes* image) {
         (*image)[at.payload] ^= 0x20;
         // The CheckSum fits the changed payload again, so it cannot be what gives the change
         // away; only the digest in the signature can.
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
         // Offset 156 is the size field of data directory entry 4 in a PE32 image: 24 + 96 + 4 * 8
         // + 4. Setting it to the shortened length makes the table end with the file, so the cut
         // shows only inside the signature. The next case leaves the field alone, and there the
         // table itself reaches past the end.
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
    // Exactly one fault is wanted: a change must not set off messages from other checks as well.
    ASSERT_EQ(check.faults.size(), 1u) << Joined(check.faults);
    EXPECT_NE(check.faults[0].find(c.fault), std::string::npos) << check.faults[0];
    // Holds for the case with another root too: a chain that was tried and failed does not count
    // as checked.
    EXPECT_FALSE(check.trustChecked);
  }
}

// Both leaves come from the same root, so the chain is complete here and the key usage alone
// causes the fault. Without a CA file the usage is not asked about.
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
  // No step of the suite creates missing.pem. The image is properly signed, so the unreadable file
  // is the only thing left to report.
  const SignatureCheck check = Check(*signed_, "missing.pem");
  ASSERT_EQ(check.faults.size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the message is left open because the
  // temporary folder's name changes with each run.
  EXPECT_EQ(check.faults[0].rfind("cannot read the CA file ", 0), 0u) << check.faults[0];
}

// exestub-tool verify --signed over images whose signature verifies and still leaves a way in:
// a weak image digest, bytes the loader maps from the certificate table, a second entry in it.
TEST_F(AuthenticodeCheck, VerifyRefusesWhatTheSignatureLeavesOpen) {
  const Bytes md5 = Sign("leaf", "md5");
  const Bytes sha1 = Sign("leaf", "sha1");

  // The last section's raw data 8 bytes short of a whole sector, the file ending there: the signer
  // appends its table at that point, and the loader still maps the whole sector.
  test::FixtureImage shortReloc =
      test::BuildResourceImage(test::EditionResources(), {}, {0x1000, true});
  Bytes& unsignedBytes = shortReloc.bytes;
  // Skips the headers of .text and .rsrc to reach the third, .reloc, which the tool's message
  // counts as section 3.
  const size_t relocHeader = shortReloc.sectionTableOffset + 2 * kSectionHeaderSize;
  // SizeOfRawData is 16 bytes into a section header. With .reloc at 0x1400, 504 bytes end at
  // 0x15f8, already a multiple of 8, so the signer's table starts right there. Rounded up to a
  // 512-byte sector, the mapped range runs to 0x1600 and takes in the table's first 8 bytes.
  Put32(&unsignedBytes, relocHeader + 16, 512 - 8);
  unsignedBytes.resize(unsignedBytes.size() - 8);
  ASSERT_TRUE(UpdateStoredChecksum(&unsignedBytes));
  ASSERT_TRUE(test::WriteFileBytes(Path("short-reloc.exe"), unsignedBytes));
  const Bytes intoTable = Sign("leaf", "sha256", "short-reloc.exe");

  // A second WIN_CERTIFICATE behind the signature, the table grown to hold it.
  Bytes twoEntries = *signed_;
  // Taken before the insert, while the table still has one entry. Appending at the end moves none
  // of these offsets.
  const Layout at = Find(twoEntries);
  // The little-endian header states length 16, revision 0x0200 and type 2 (PKCS#7), followed by 8
  // bytes that begin like a DER sequence. A length of 16 keeps the table a multiple of 8.
  const Bytes second = {16, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x82, 0, 4, 1, 2, 3, 4};
  twoEntries.insert(twoEntries.end(), second.begin(), second.end());
  // Without the larger size in the directory, these 16 bytes would count as data behind the table,
  // which is a different fault.
  Put32(&twoEntries, at.peOffset + 156, uint32_t(twoEntries.size() - at.table));
  ASSERT_TRUE(UpdateStoredChecksum(&twoEntries));

  struct Case {
    const char* name;
    const Bytes* image;
    std::vector<std::string> options;
    const char* fault;  // a part of the one line on stderr; "" when the image passes
  };
  // The two MD5 cases show that --allow-sha1 lifts the refusal for SHA-1 only.
  const Case cases[] = {
      {"SHA-256", signed_, {}, ""},
      {"MD5", &md5, {}, "the image digest is MD5, which no longer protects a signature"},
      {"MD5, SHA-1 allowed", &md5, {"--allow-sha1"}, "the image digest is MD5"},
      {"SHA-1",
       &sha1,
       {},
       "the image digest is SHA-1, which no longer protects a signature: "
       "refused (--allow-sha1 takes it)"},
      {"SHA-1 allowed", &sha1, {"--allow-sha1"}, ""},
      {"the loader maps part of the table",
       &intoTable,
       {},
       "section 3 (.reloc): the loader maps file bytes 0x1400 to 0x1600, which take in the "
       "certificate table (at 0x15f8)"},
      {"two entries", &twoEntries, {}, "the certificate table holds more than one entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFileBytes(Path("case.exe"), *c.image));
    std::vector<std::string> args = {"verify", Path("case.exe"), "--signed"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const test::ToolOutcome outcome = test::RunTool(EXESTUB_TOOL_PATH, args);
    if (*c.fault == 0) {
      EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
      EXPECT_NE(outcome.out.find(": ok, signature verifies"), std::string::npos) << outcome.out;
      continue;
    }
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    // One newline means one line on stderr, so a refused image gives a single reason.
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
    EXPECT_NE(outcome.err.find(c.fault), std::string::npos) << outcome.err;
  }
  // The signature itself verifies in each: what refuses them is the check above it.
  const Bytes* const verifying[] = {&md5, &sha1, &intoTable, &twoEntries};
  // Checked against root.pem, so the chain and the signer's key usage pass as well as the
  // signature.
  for (const Bytes* image : verifying) {
    EXPECT_EQ(Joined(Check(*image, "root.pem").faults), "");
  }

  // tag would keep the first entry alone.
  ASSERT_TRUE(test::WriteFileBytes(Path("case.exe"), twoEntries));
  const test::ToolOutcome tag =
      test::RunTool(EXESTUB_TOOL_PATH, {"tag", Path("case.exe"), "web", "-o", Path("out.exe")});
  EXPECT_EQ(tag.exitCode, 1);
  EXPECT_NE(tag.err.find("more than one entry"), std::string::npos) << tag.err;
  // A refused tag must leave no output file behind, not even a partial one.
  EXPECT_FALSE(fs::exists(Path("out.exe")));
}

}  // namespace
}  // namespace exestub::tool
