// The signature check against keys and signatures made by the minisign program.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "updater/minisign.hpp"

namespace solvari_lib::updater {
namespace {

using namespace updater_test;

// Signs packages with freshly made minisign keys and checks what verify_update_signature accepts
// and refuses. Two key pairs are shared by the whole suite: `sig` signs with the first, `check`
// verifies with its public key, and the second serves to provoke a key mismatch. Keys and
// signatures travel as base64 of the complete minisign text file, so a fault can sit in the outer
// base64, in the file's lines or in the cryptographic check. The tests damage one layer at a time
// and compare the exact error text.
class MinisignCheck : public ::testing::Test {
protected:
    // Runs once before the first test. The directory comes first because both key pairs are
    // written into it.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        key_ = new KeyPair(make_key_pair(dir_->path(), "release"));
        other_ = new KeyPair(make_key_pair(dir_->path(), "other"));
    }
    // The keys go before the directory that holds their files.
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
        delete dir_;
    }
    static std::string sig(std::string_view bytes, bool legacy = false, const std::string& comment = "") {
        return sign_base64(*key_, dir_->path(), bytes, legacy, comment);
    }
    // The defaults suit tests that are not about versions: a signature without a version field
    // passes while `require` is false.
    static solvari::Result<void> check(std::string_view bytes, const std::string& signature,
                                       const std::string& version = "0.3.0", bool require = false) {
        return verify_update_signature(bytes, key_->pubkey_base64, signature, version, require);
    }
    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and null before
    // that. Tests must leave them unchanged, since later tests use the same objects.
    static inline TempDir* dir_;
    static inline KeyPair* key_;
    static inline KeyPair* other_;
};

const std::string kPackage = "MZ this stands for an installer \x01\x02\x03";

// Puts a carriage return before each line feed. Existing ones are not looked for, so the input
// must have plain line feeds.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST_F(MinisignCheck, AcceptsPrehashedAndLegacySignaturesWithEitherLineEnd) {
    for (bool legacy : {false, true}) {
        const std::string file = sign_file_text(*key_, dir_->path(), kPackage, legacy);
        auto parsed = parse_minisign_signature(file);
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        EXPECT_EQ(parsed->prehashed, !legacy);
        // The trusted comment is itself signed. If the carriage return were kept as part of it,
        // the second round would fail although nothing signed has changed.
        for (const std::string& text : {file, with_crlf(file)}) {
            auto r = check(kPackage, base64_encode(text));
            EXPECT_TRUE(r.ok()) << (legacy ? "legacy: " : "prehashed: ") << r.error();
        }
    }
}

TEST_F(MinisignCheck, RefusesAnotherKeyAChangedByteAndAChangedTrustedComment) {
    const std::string good = sig(kPackage);
    // Called directly because `check` is tied to the first key. A foreign key has an error of its
    // own, apart from a failed verification.
    const auto other = verify_update_signature(kPackage, other_->pubkey_base64, good, "0.3.0", false);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "The signature was created with a different key than the one provided");

    for (bool legacy : {false, true}) {
        std::string changed = kPackage;
        // Flips the lowest bit of the i in "this", which turns it into an h; the length stays the
        // same, so only the content can give the change away.
        changed[5] ^= 1;
        auto r = check(changed, sig(kPackage, legacy));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "The signature verification failed");
    }

    std::string file = sign_file_text(*key_, dir_->path(), kPackage, false, "timestamp:1\tversion:0.3.0");
    // Both texts are 13 characters long, 8 for "version:" and 5 for the number, so the file keeps
    // its shape.
    file.replace(file.find("version:0.3.0"), 13, "version:0.9.0");
    // Announces 0.9.0 to agree with the altered comment. The version rule would let it through, so
    // the refusal has to come from the signature over the comment.
    auto r = check(kPackage, base64_encode(file), "0.9.0");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The signature verification failed");
}

TEST_F(MinisignCheck, BindsTheSignatureToTheAnnouncedVersion) {
    const std::string mismatch =
        "The update was signed for version 0.3.0+1 but the update endpoint announced version 0.3.0. The endpoint "
        "response may have been tampered with to force installing a different release.";
    const std::string missing =
        "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
        "Re-sign and re-publish this release, or disable `requireSignedVersion`.";
    // A leading v is ignored and the first version field counts, so a later 9.9.9 has no effect.
    // Build metadata and pre-release parts do count: 0.3.0+1 is not 0.3.0. "nightly" shows that
    // the version need not be numeric. Fields are separated by tabs; after a space, version:0.3.0
    // is no field and is reported as missing.
    struct Case {
        std::string comment, version;
        bool require;
        std::string error;  // empty: accepted
    } cases[] = {
        {"timestamp:1700000000\tversion:v0.3.0", "0.3.0", false, ""},
        {"timestamp:1\tversion:0.3.0\tversion:9.9.9", "0.3.0", true, ""},
        {"timestamp:1\tversion:0.3.0+1", "0.3.0", false, mismatch},
        {"version:0.3.0-rc.1", "0.3.0", false,
         "The update was signed for version 0.3.0-rc.1 but the update endpoint announced version 0.3.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"version:nightly", "nightly", false, ""},
        {"timestamp:1\tfile:setup.exe", "0.3.0", false, ""},
        {"timestamp:1\tfile:setup.exe", "0.3.0", true, missing},
        {"timestamp:1 version:0.3.0", "0.3.0", true, missing},
    };
    for (const auto& c : cases) {
        // Each comment is really signed, so the outcome depends on the version rule alone.
        auto r = check(kPackage, sig(kPackage, false, c.comment), c.version, c.require);
        if (c.error.empty()) EXPECT_TRUE(r.ok()) << c.comment << ": " << r.error();
        else {
            ASSERT_FALSE(r.ok()) << c.comment;
            EXPECT_EQ(r.error(), c.error) << c.comment;
        }
    }
}

TEST_F(MinisignCheck, TakesAnUpperCaseKeyAlgorithm) {
    auto key_file = read_file(key_->public_file);
    auto lines = key_file.substr(key_file.find('\n') + 1);
    auto raw = base64_decode(lines.substr(0, lines.find('\n'))).value();
    ASSERT_EQ(raw.substr(0, 2), "Ed");
    // Only the algorithm's second letter changes, Ed to ED. Key id and key bytes stay, so a
    // signature by the same key must still verify.
    raw[1] = 'D';
    const std::string upper = key_file.substr(0, key_file.find('\n') + 1) + base64_encode(raw) + "\n";
    auto r = verify_update_signature(kPackage, base64_encode(upper), sig(kPackage), "0.3.0", false);
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST_F(MinisignCheck, RefusesMalformedFiles) {
    const std::string file = sign_file_text(*key_, dir_->path(), kPackage, false);
    std::vector<std::string> lines;
    // Only text ended by a line feed is collected; the count of four below therefore also proves
    // that the last line is terminated.
    for (size_t start = 0, nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(file.substr(start, nl - start));
    ASSERT_EQ(lines.size(), 4u);
    const auto join = [](std::vector<std::string> l) {
        std::string out;
        for (auto& s : l) out += s + "\n";
        return out;
    };
    auto sig_bytes = base64_decode(lines[1]).value();
    // Swaps the two algorithm bytes and keeps the rest, so the length is still right and the
    // refusal concerns the algorithm alone.
    const auto with_algorithm = [&](const char* alg) {
        auto l = lines;
        l[1] = base64_encode(std::string(alg, 2) + sig_bytes.substr(2));
        return join(l);
    };
    const std::string invalid = "Invalid encoding in minisign data";
    const std::string unsupported = "This signature algorithm is not supported by this implementation";
    // Four dropped base64 characters are three whole bytes, so that line still decodes but is too
    // short; the last line cut to 40 characters gives 30 bytes. The comment prefix must match to
    // the space after its colon, a fifth line is refused, and "ed" shows that case matters in a
    // signature's algorithm.
    const std::pair<std::string, std::string> bad_signatures[] = {
        {join({lines[0], lines[1], lines[2]}), invalid},
        {join({lines[0], lines[1], "trusted comment:x", lines[3]}), invalid},
        {join({lines[0], lines[1], "untrusted comment: x", lines[3]}), invalid},
        {join({lines[0], lines[1].substr(4), lines[2], lines[3]}), invalid},
        {join({lines[0], "not*base64", lines[2], lines[3]}), invalid},
        {join({lines[0], lines[1], lines[2], lines[3].substr(0, 40)}), invalid},
        {join({lines[0], lines[1], lines[2], lines[3], "extra"}), invalid},
        {with_algorithm("Eq"), unsupported},
        {with_algorithm("ed"), unsupported},
        {"", invalid},
    };
    for (const auto& [text, error] : bad_signatures) {
        auto r = check(kPackage, base64_encode(text));
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }

    const std::string key_file = read_file(key_->public_file);
    const std::string comment = key_file.substr(0, key_file.find('\n'));
    // The second line without its line feed: it starts one past the comment's end and runs to the
    // next line feed.
    const std::string key_line = key_file.substr(comment.size() + 1, key_file.find('\n', comment.size() + 1) - comment.size() - 1);
    auto key_bytes = base64_decode(key_line).value();
    // The full key is 42 bytes, which base64 encodes without padding; 40 bytes are too few and an
    // added = is malformed.
    const std::pair<std::string, std::string> bad_keys[] = {
        {comment + "\n", invalid},
        {comment + "\n" + base64_encode(key_bytes.substr(0, 40)) + "\n", invalid},
        {comment + "\n" + key_line + "=\n", invalid},
        {comment + "\n" + base64_encode("Xy" + key_bytes.substr(2)) + "\n", unsupported},
    };
    for (const auto& [text, error] : bad_keys) {
        auto r = verify_update_signature(kPackage, base64_encode(text), sig(kPackage), "0.3.0", false);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST_F(MinisignCheck, PassesOnTheBase64AndTextFaultsOfTheOuterLayer) {
    // Two symbols need two padding signs, and here is only one.
    auto bad_base64 = check(kPackage, "QQ=");
    ASSERT_FALSE(bad_base64.ok());
    EXPECT_EQ(bad_base64.error(), "Invalid padding");
    // 42 is the character code of the asterisk, found at offset 1 counted from zero.
    auto bad_key = verify_update_signature(kPackage, "Q*==", sig(kPackage), "0.3.0", false);
    ASSERT_FALSE(bad_key.ok());
    EXPECT_EQ(bad_key.error(), "Invalid symbol 42, offset 1.");
    // This is valid base64 for the bytes FF FE FD, which are not UTF-8, so decoding succeeds and
    // the text check refuses.
    auto not_text = check(kPackage, "//79");
    ASSERT_FALSE(not_text.ok());
    EXPECT_EQ(not_text.error(),
              "The signature //79 could not be decoded, please check if it is a valid base64 string. The signature "
              "must be the contents of the `.sig` file generated by the WebviewShell bundler, as a string.");
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xe2\x82"));      // cut short
    // Accepted sequences of two, three and four bytes.
    EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80"));
}

}  // namespace
}  // namespace solvari_lib::updater
