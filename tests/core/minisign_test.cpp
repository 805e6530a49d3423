// minisign verification against signatures made by the minisign tool itself.
#include "core/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include "support/temp_home.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;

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
    run("minisign -G -W -p " + q(name + ".pub") + " -s " + q(name + ".key"));
  }

  // Signs `content` and returns the signature file text.
  std::string sign(const std::string& content, const std::string& key = "k", bool legacy = false) {
    home_.write("sign/file", content);
    fs::remove(dir_ / "file.minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(key + ".key") + " -m " + q("file") +
        " -t " + q("release 1.2.3"));
    return test::read_file(dir_ / "file.minisig");
  }

  std::string pub(const std::string& name = "k") { return test::read_file(dir_ / (name + ".pub")); }

  void run(const std::string& cmd) {
    std::string full = "cd " + q(dir_.string()) + " && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }

  static std::string q(const std::string& s) { return "'" + s + "'"; }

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

std::string b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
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
      {"truncated signature", pub(), replace_line(sig, 1, b64(sig_line.substr(0, 73))), data,
       minisign::kInvalidEncoding},
      {"oversized signature", pub(), replace_line(sig, 1, b64(sig_line + "x")), data, minisign::kInvalidEncoding},
      {"unknown algorithm", pub(), replace_line(sig, 1, b64(bad_alg)), data, minisign::kUnsupportedAlgorithm},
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

TEST(Minisign, Base64Text) {
  EXPECT_EQ(*minisign::decode_base64_text("  aGVsbG8=\n"), "hello");
  EXPECT_EQ(*minisign::decode_base64_text(""), "");
  EXPECT_EQ(minisign::decode_base64_text("aGV!bG8=").error_text(), "base64: invalid symbol at offset 3");
  EXPECT_EQ(minisign::decode_base64_text("aGVsbG8").error_text(), "base64: invalid length or padding");
}

}  // namespace
}  // namespace kestrum
