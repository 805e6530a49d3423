// minisign verification against signatures made by the minisign tool itself (on Windows, where
// the tool cannot run beside the test, by the in-process signer that is checked against the tool
// byte for byte on Linux).
#include "core/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/minisign_signer.h"
#include "support/source_tree.h"
#include "support/temp_home.h"

namespace kestrum::core {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
std::string q(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command in `dir` (the minisign tool).
void run_in(const fs::path& dir, const std::string& cmd) {
  std::string full = "cd " + q(dir.string()) + " && " + cmd + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
}
#endif

// A key pair and signed files made by the real signer in a temporary folder.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.path() / "sign";
    fs::create_directories(dir_);
    keygen("k");
    keygen("other");
  }

  void keygen(const std::string& name) {
#ifdef _WIN32
    const test::minisign_signer::KeyPair pair = test::minisign_signer::generate();
    home_.write("sign/" + name + ".pub", pair.public_text);
    home_.write("sign/" + name + ".key", pair.secret_text);
#else
    run_in(dir_, "minisign -G -W -p " + q(name + ".pub") + " -s " + q(name + ".key"));
#endif
  }

  // Signs `content` and returns the signature file text.
  std::string sign(const std::string& content, const std::string& key = "k", bool legacy = false) {
#ifdef _WIN32
    return test::minisign_signer::sign(test::read_file(dir_ / (key + ".key")), content, legacy, "release 1.2.3");
#else
    home_.write("sign/file", content);
    fs::remove(dir_ / "file.minisig");
    run_in(dir_, "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(key + ".key") + " -m " + q("file") +
                     " -t " + q("release 1.2.3"));
    return test::read_file(dir_ / "file.minisig");
#endif
  }

  std::string pub(const std::string& name = "k") { return test::read_file(dir_ / (name + ".pub")); }

  Status check(const std::string& pub_text, const std::string& sig_text, const std::string& data) {
    Result<minisign::PublicKey> key = minisign::parse_public_key(pub_text);
    if (!key) return key.error();
    Result<minisign::Signature> sig = minisign::parse_signature(sig_text);
    if (!sig) return sig.error();
    return minisign::verify(*key, *sig, data);
  }

  test::TempHome home_;
  fs::path dir_;
};

std::string replace_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  std::size_t start = 0;
  for (int i = 0; start <= text.size(); ++i) {
    std::size_t nl = text.find('\n', start);
    std::string cur = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += (i == index ? line : cur);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string line_of(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

TEST_F(MinisignTool, AcceptsExactlyWhatTheSignerSigned) {
  const std::string data = "release bytes\n\x01\x02";
  const std::string sig = sign(data);
  EXPECT_TRUE(check(pub(), sig, data));

  const std::string sig_line = *minisign::decode_base64_text(line_of(sig, 1));
  struct Case {
    const char* name;
    std::string pub_text, sig_text, data;
    std::string_view error;
  };
  std::string bad_alg = sig_line;
  bad_alg[1] = 'X';
  const Case cases[] = {
      {"altered file", pub(), sig, data + "x", minisign::kVerificationFailed},
      {"altered trusted comment", pub(), replace_line(sig, 2, "trusted comment: release 9.9.9"), data,
       minisign::kVerificationFailed},
      {"other key", pub("other"), sig, data, minisign::kWrongKey},
      {"legacy signature", pub(), sign(data, "k", /*legacy=*/true), data, minisign::kUnexpectedAlgorithm},
      {"truncated signature", pub(), replace_line(sig, 1, test::base64(sig_line.substr(0, 73))), data,
       minisign::kInvalidEncoding},
      {"oversized signature", pub(), replace_line(sig, 1, test::base64(sig_line + "x")), data, minisign::kInvalidEncoding},
      {"unknown algorithm", pub(), replace_line(sig, 1, test::base64(bad_alg)), data, minisign::kUnsupportedAlgorithm},
      {"missing global signature", pub(), sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1), data,
       minisign::kInvalidEncoding},
      {"no trusted comment prefix", pub(), replace_line(sig, 2, "release 1.2.3"), data, minisign::kInvalidEncoding},
      {"garbage key", "untrusted comment: x\nnot base64!\n", sig, data, minisign::kInvalidEncoding},
      {"empty key", "", sig, data, minisign::kInvalidEncoding},
  };
  for (const Case& c : cases) {
    Status s = check(c.pub_text, c.sig_text, c.data);
    EXPECT_FALSE(s) << c.name;
    if (!s) {
      EXPECT_EQ(s.error_text(), c.error) << c.name;
    }
  }
}

#ifndef _WIN32
// The in-process signer (the Windows tests' signer) writes what the tool writes: the same
// signature files byte for byte from one key (Ed25519 is deterministic), and key pairs the tool
// accepts.
TEST(MinisignSigner, MatchesTheTool_Linux) {
  test::TempHome home;
  const fs::path dir = home.path() / "sign";
  fs::create_directories(dir);
  const std::string data = "release bytes\n\x01\x02";
  home.write("sign/file", data);
  const fs::path key = test::fixtures_dir() / "updater" / "test.key";
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::remove(dir / "file.minisig");
    run_in(dir, "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(key.string()) +
                    " -m file -t " + q("kestrum-agent 0.4.0"));
    EXPECT_EQ(test::minisign_signer::sign(test::read_file(key), data, legacy, "kestrum-agent 0.4.0"),
              test::read_file(dir / "file.minisig"));
  }

  const test::minisign_signer::KeyPair pair = test::minisign_signer::generate();
  home.write("sign/made.pub", pair.public_text);
  home.write("sign/made.key", pair.secret_text);
  home.write("sign/file.minisig", test::minisign_signer::sign(pair.secret_text, data, false, "made here"));
  run_in(dir, "minisign -V -p made.pub -m file");
  // The tool signs with a key made here, and the signature verifies here.
  fs::remove(dir / "file.minisig");
  run_in(dir, "minisign -S -s made.key -m file -t " + q("by the tool"));
  Result<minisign::PublicKey> pub = minisign::parse_public_key(pair.public_text);
  Result<minisign::Signature> sig = minisign::parse_signature(test::read_file(dir / "file.minisig"));
  ASSERT_TRUE(pub && sig);
  EXPECT_TRUE(minisign::verify(*pub, *sig, data));
}
#endif

TEST(Minisign, Base64Text) {
  EXPECT_EQ(*minisign::decode_base64_text("  aGVsbG8=\n"), "hello");
  EXPECT_EQ(*minisign::decode_base64_text(""), "");
  EXPECT_EQ(minisign::decode_base64_text("aGV!bG8=").error_text(), "base64: invalid symbol at offset 3");
  EXPECT_EQ(minisign::decode_base64_text("aGVsbG8").error_text(), "base64: invalid length or padding");
}

}  // namespace
}  // namespace kestrum::core
