// SPDX-License-Identifier: Apache-2.0
#include "mail/Dkim.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "platform/Failure.h"

namespace corvane::penrill {
namespace {

// The examples of the relaxed canonical forms in RFC 6376, 3.4.5.
TEST(Dkim, RelaxedCanonicalForms) {
  EXPECT_EQ(RelaxedHeader("A: X"), "a:X\r\n");
  EXPECT_EQ(RelaxedHeader("B : Y\t\r\n\tZ  "), "b:Y Z\r\n");
  EXPECT_EQ(RelaxedHeader("Subject: Re:  a:\r\n b"), "subject:Re: a: b\r\n");
  EXPECT_EQ(RelaxedBody(" C \r\nD \t E\r\n\r\n\r\n"), " C\r\nD E\r\n");
  EXPECT_EQ(RelaxedBody(""), "");
  EXPECT_EQ(RelaxedBody("\r\n\r\n"), "");
  EXPECT_EQ(RelaxedBody("no line end"), "no line end\r\n");
  EXPECT_EQ(CrLfLines("a\nb\rc\r\nd"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(CrLfLines("a\r\n\r\r\n\n\r"), "a\r\n\r\n\r\n\r\n\r\n");
  EXPECT_EQ(FirstBareLineEnd("a\r\nb\r\n"), std::string_view::npos);
  EXPECT_EQ(FirstBareLineEnd("a\r\nb\r"), 4u);
  EXPECT_EQ(FirstBareLineEnd("a\r\n\nb"), 3u);
}

// The body's digest is made a piece at a time: it must be the digest of the
// whole canonical form, whatever the pieces' sizes against its buffer.
TEST(Dkim, BodyDigestIsThatOfTheWholeCanonicalForm) {
  std::string long_lines(40000, 'x');
  long_lines += " \t ";
  long_lines.append(40000, 'x');
  long_lines += "\r\n\r\n";
  long_lines.append(40000, 'x');
  std::string short_lines;
  for (int i = 0; i < 5000; ++i) {
    short_lines.append(static_cast<size_t>(i % 90), 'y');
    short_lines += i % 7 == 0 ? "\t \r\n\r\n" : "  z\r\n";
  }
  for (const std::string& body :
       {std::string(), std::string("\r\n\r\n"), std::string(" a  b \r\n"),
        long_lines, short_lines}) {
    std::string canonical = RelaxedBody(body);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(canonical.data()),
           canonical.size(), digest);
    EXPECT_EQ(RelaxedBodySha256(body),
              std::string(reinterpret_cast<char*>(digest), sizeof digest))
        << body.size();
  }
}

TEST(Dkim, OnlyRsaAndEd25519KeysAreTaken) {
  EXPECT_THROW(DkimSigner("example.org", "s", "not a key"), Failure);
  // An EC key is a key, but not one DKIM signs with here.
  const char* ec =
      "-----BEGIN PRIVATE KEY-----\n"
      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgevZzL1gdAFr88hb2\n"
      "OF/2NxApJCzGCEDdfSp6VQO30hyhRANCAAQRWz+jn65BtOMvdyHKcvjBeBSDZH2r\n"
      "1RTwjmYSi9R/zpBnuQ4EiMnCqfMPWiZqB4QdbAd0E7oH50VpuZ1P087G\n"
      "-----END PRIVATE KEY-----\n";
  EXPECT_THROW(DkimSigner("example.org", "s", ec), Failure);
  const char* ed25519 =
      "-----BEGIN PRIVATE KEY-----\n"
      "MC4CAQAwBQYDK2VwBCIEIJ+DYvh6SEqVTm50DFtMDoQikTmiCqirVv9mWG9qfSnF\n"
      "-----END PRIVATE KEY-----\n";
  DkimSigner signer("example.org", "sel", ed25519);
  EXPECT_EQ(signer.Algorithm(), "ed25519-sha256");
  std::string signed_text =
      signer.Sign("From: a@example.org\nSubject: x\n\nbody\n", 1700000000);
  EXPECT_TRUE(signed_text.starts_with(
      "DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/relaxed;"));
  EXPECT_NE(signed_text.find("h=from:subject;"), std::string::npos);
  EXPECT_TRUE(signed_text.ends_with(
      "\r\nFrom: a@example.org\r\nSubject: x\r\n\r\nbody\r\n"));
  for (size_t start = 0, end;
       (end = signed_text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 78u);
  }
}

}  // namespace
}  // namespace corvane::penrill
