// zr-release as a publisher uses it: keygen, sign, verify, audit, run as a real program.

#include "../../release/release_support.h"
#include "base/base64.h"
#include "release/mirrors.h"
#include "release/signature.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace zr::release {
namespace {

namespace fs = std::filesystem;
using test::Mirror;
using test::Subprocess;
using test::TempFolder;

struct ToolRun {
    int exit_code;
    std::string output; // standard output
};

ToolRun run_tool(const std::vector<std::string>& arguments) {
    Subprocess tool(test::bin_dir() / "zr-release", arguments);
    ToolRun run{0, {}};
    while (auto line = tool.read_line())
        run.output += *line + "\n";
    run.exit_code = tool.wait();
    return run;
}

// A run whose standard error is kept apart from its standard output.
struct ToolRunWithErrors {
    int exit_code;
    std::string output;
    std::string errors;
};

ToolRunWithErrors run_tool_with_errors(const std::vector<std::string>& arguments) {
    TempFolder folder;
    const fs::path errors = folder.path() / "stderr";
    std::vector<std::string> shell_arguments{"-c", "errors=$1; shift; exec \"$@\" 2>\"$errors\"",
                                             "sh", errors.string(),
                                             (test::bin_dir() / "zr-release").string()};
    shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
    Subprocess tool("/bin/sh", shell_arguments);
    ToolRunWithErrors run{0, {}, {}};
    while (auto line = tool.read_line())
        run.output += *line + "\n";
    run.exit_code = tool.wait();
    run.errors = test::read_text(errors);
    return run;
}

class Tool : public testing::Test {
protected:
    void SetUp() override {
        m_key_file = m_folder.path() / "release.key.pem";
        const ToolRun keygen = run_tool({"keygen", "--out", m_key_file.string()});
        ASSERT_EQ(keygen.exit_code, 0);
        ASSERT_EQ(keygen.output.size(), 45u); // 44 characters and a line break
        m_public_key = keygen.output.substr(0, 44);
        m_launcher = m_folder.path() / "ZarnithRemake.exe";
        test::write_text(m_launcher, std::string(200'000, 'L') + "launcher");
    }

    std::string sign(const std::string& version) {
        const ToolRun signed_ = run_tool(
            {"sign", "--key", m_key_file.string(), "--version", version, m_launcher.string()});
        EXPECT_EQ(signed_.exit_code, 0);
        return signed_.output;
    }

    TempFolder m_folder;
    fs::path m_key_file;
    fs::path m_launcher;
    std::string m_public_key;
};

TEST_F(Tool, KeygenWritesAPrivateKeyForTheOwnerOnlyAndNeverOverwrites) {
    struct stat status {};
    ASSERT_EQ(::stat(m_key_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string pem = test::read_text(m_key_file);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const auto key = decode_base64_strict(m_public_key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);

    const ToolRun again = run_tool({"keygen", "--out", m_key_file.string()});
    EXPECT_NE(again.exit_code, 0);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(test::read_text(m_key_file), pem);
}

TEST_F(Tool, SignedManifestIsWhatTheInstallerAccepts) {
    const std::string manifest = sign("4.2.0-beta");
    const auto release = parse_manifest(manifest);
    ASSERT_TRUE(release) << manifest;
    EXPECT_EQ(release->version, "4.2.0-beta");
    EXPECT_EQ(release->size, 200'008u);
    EXPECT_EQ(release->signature.size(), 88u);
    const std::string file = test::read_text(m_launcher);
    EXPECT_TRUE(verify_release_signature(test::bytes_of(file), release->signature, m_public_key));
    // Keys in the page's order.
    EXPECT_LT(manifest.find("\"version\""), manifest.find("\"size\""));
    EXPECT_LT(manifest.find("\"size\""), manifest.find("\"signature\""));
}

TEST_F(Tool, SignWithTheDemoKeyMatchesItsPublishedHalf) {
    test::write_text(m_folder.path() / "manifest.json", "");
    const ToolRun signed_ =
        run_tool({"sign", "--key", (test::source_dir() / "keys/demo-release.key.pem").string(),
                  "--version", "demo", m_launcher.string()});
    ASSERT_EQ(signed_.exit_code, 0);
    const auto release = parse_manifest(signed_.output);
    ASSERT_TRUE(release);
    EXPECT_TRUE(verify_release_signature(test::bytes_of(test::read_text(m_launcher)),
                                         release->signature,
                                         "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis="));
}

TEST_F(Tool, Verify) {
    const fs::path manifest = m_folder.path() / "zarnith-launcher.json";
    test::write_text(manifest, sign("1.0"));
    const fs::path other = m_folder.path() / "other.exe";
    test::write_text(other, "another build");
    const fs::path broken = m_folder.path() / "broken.json";
    test::write_text(broken, R"({"version":"1","size":-1,"signature":"x"})");
    const std::string other_key = test::SigningKey().public_key_b64();

    struct Case {
        const char* name;
        std::string public_key;
        fs::path manifest;
        fs::path launcher;
        int exit_code;
        std::string output_start;
    };
    // clang-format off
    const Case cases[] = {
        // name          public key    manifest  launcher    exit  output starts with
        {"accepted",     m_public_key, manifest, m_launcher, 0,    "accepted: version 1.0, 200008 bytes"},
        {"other file",   m_public_key, manifest, other,      1,    "not accepted: release signature verification failed"},
        {"other key",    other_key,    manifest, m_launcher, 1,    "not accepted: release signature verification failed"},
        {"bad key text", "abc",        manifest, m_launcher, 1,    "not accepted: invalid release public key"},
        {"unreadable",   m_public_key, broken,   m_launcher, 1,    "not accepted: "},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = run_tool({"verify", "--public-key", c.public_key, "--manifest",
                                      c.manifest.string(), c.launcher.string()});
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_TRUE(run.output.starts_with(c.output_start)) << run.output;
    }
}

TEST_F(Tool, AuditReportsEachMirrorWithTheInstallersTexts) {
    TempFolder good;
    test::write_text(good.path() / "dl" / "ZarnithRemake.exe", test::read_text(m_launcher));
    test::write_manifest(good.path(), sign("7.0"));
    Mirror serving(good.path());
    Mirror missing(good.path(), {"--fault", "status:404"});
    Mirror cut(good.path(), {"--fault", "/dl/ZarnithRemake.exe=cut:100"});

    const ToolRun run = run_tool(
        {"audit", "--public-key", m_public_key, serving.base(), missing.base(), cut.base()});
    EXPECT_EQ(run.exit_code, 1);
    const std::string expected =
        "mirror 1 (" + serving.base() + "): ok: version 7.0, 200008 bytes, signature verified\n" +
        "mirror 2 (" + missing.base() +
        "): manifest: не удалось получить данные о версии: HTTP 404 Not Found\n" + "mirror 3 (" +
        cut.base() +
        "): version 7.0; launcher: не удалось скачать лаунчер: error reading response body for url "
        "(" +
        cut.base() + "/ZarnithRemake.exe)\n";
    EXPECT_EQ(run.output, expected);

    const ToolRun all_good = run_tool(
        {"audit", "--public-key", m_public_key, serving.base(), serving.base(), serving.base()});
    EXPECT_EQ(all_good.exit_code, 0);
    const ToolRun wrong_key =
        run_tool({"audit", "--public-key", test::SigningKey().public_key_b64(), serving.base(),
                  serving.base(), serving.base()});
    EXPECT_EQ(wrong_key.exit_code, 1);
    EXPECT_NE(
        wrong_key.output.find("не удалось скачать лаунчер: release signature verification failed"),
        std::string::npos);
}

// The audit's --ca-file means what the installer's CA file means: its certificates are the
// only roots, and an intermediate CA alone in it anchors nothing (http_client_test has the
// client's cases).
TEST_F(Tool, AuditTrustsTheCaFilesRootsOnly) {
    TempFolder served;
    test::write_text(served.path() / "dl" / "ZarnithRemake.exe", test::read_text(m_launcher));
    test::write_manifest(served.path(), sign("7.0"));
    const fs::path pki = test::test_pki("own");
    Mirror mirror(served.path(), {"--cert", (pki / "chained.pem").string(), "--key",
                                  (pki / "chained.key").string()});
    const std::string base = test::via_localhost(mirror.base());
    const struct {
        const char* ca_file;
        int exit_code;
        std::string report; // for each mirror
    } cases[] = {
        {"ca.pem", 0, "ok: version 7.0, 200008 bytes, signature verified"},
        {"intermediate.pem", 1,
         "manifest: не удалось получить данные о версии: error sending request for url (" + base +
             "/zarnith-launcher.json)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ca_file);
        const ToolRun run = run_tool({"audit", "--public-key", m_public_key, "--ca-file",
                                      (pki / c.ca_file).string(), base, base, base});
        EXPECT_EQ(run.exit_code, c.exit_code);
        std::string expected;
        for (int i = 1; i <= 3; ++i)
            expected += "mirror " + std::to_string(i) + " (" + base + "): " + c.report + "\n";
        EXPECT_EQ(run.output, expected);
    }
}

TEST_F(Tool, SignRefusesAVersionThatIsNotUtf8) {
    const std::string versions[] = {"\xFF", "1.0\xC3", "\xED\xA0\x80", "1.\xC0\xAE"};
    for (const auto& version : versions) {
        const ToolRunWithErrors run = run_tool_with_errors(
            {"sign", "--key", m_key_file.string(), "--version", version, m_launcher.string()});
        EXPECT_EQ(run.exit_code, 1) << version; // an error, not an abort
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, "zr-release: the version is not UTF-8 text; give it as UTF-8 (the "
                              "installer shows it to players as it stands)\n");
    }
    EXPECT_EQ(run_tool_with_errors({"sign", "--key", m_key_file.string(), "--version",
                                    "версия 1 \xF0\x9F\x98\x80", m_launcher.string()})
                  .exit_code,
              0);
}

TEST_F(Tool, SignWarnsWhenOthersCanReadThePrivateKey) {
    struct Case {
        fs::perms mode;
        bool warns;
    };
    // clang-format off
    const Case cases[] = {
        {fs::perms(0600), false},
        {fs::perms(0400), false},
        {fs::perms(0640), true},
        {fs::perms(0604), true},
        {fs::perms(0644), true},
    };
    // clang-format on
    for (const Case& c : cases) {
        fs::permissions(m_key_file, c.mode);
        const ToolRunWithErrors run = run_tool_with_errors(
            {"sign", "--key", m_key_file.string(), "--version", "1.0", m_launcher.string()});
        const auto mode = static_cast<unsigned>(c.mode);
        SCOPED_TRACE(mode);
        // The warning does not stop the signing.
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(parse_manifest(run.output));
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        const std::string warning = "zr-release: warning: the private key " + m_key_file.string() +
                                    " can be read by other users (mode " + octal +
                                    "); make it readable by you only: chmod 600 " +
                                    m_key_file.string() + "\n";
        EXPECT_EQ(run.errors, c.warns ? warning : "");
    }
}

TEST_F(Tool, AuditFailsWhenMirrorsServeDifferentReleases) {
    // Three folders, each a mirror that passes on its own.
    TempFolder first, renamed, rebuilt;
    const std::string launcher = test::read_text(m_launcher);
    const std::string manifest_7_0 = sign("7.0");
    for (const TempFolder* folder : {&first, &renamed}) {
        test::write_text(folder->path() / "dl" / "ZarnithRemake.exe", launcher);
    }
    test::write_manifest(first.path(), manifest_7_0);
    test::write_manifest(renamed.path(), sign("7.1"));
    test::write_text(m_launcher, launcher + "!");
    const std::string manifest_other_file = sign("7.0");
    test::write_text(rebuilt.path() / "dl" / "ZarnithRemake.exe", launcher + "!");
    test::write_manifest(rebuilt.path(), manifest_other_file);
    const auto old_signature = parse_manifest(manifest_7_0)->signature;
    const auto new_signature = parse_manifest(manifest_other_file)->signature;
    ASSERT_NE(old_signature, new_signature);
    Mirror one(first.path()), two(renamed.path()), three(rebuilt.path());

    const ToolRun run =
        run_tool({"audit", "--public-key", m_public_key, one.base(), two.base(), three.base()});
    EXPECT_EQ(run.exit_code, 1);
    const auto sha256 = [](const std::string& bytes) {
        unsigned char digest[32];
        EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr),
                  1);
        std::string hex;
        for (unsigned char byte : digest) {
            char two_digits[3];
            std::snprintf(two_digits, sizeof two_digits, "%02x", byte);
            hex += two_digits;
        }
        return hex;
    };
    const std::string expected =
        "mirror 1 (" + one.base() + "): ok: version 7.0, 200008 bytes, signature verified\n" +
        "mirror 2 (" + two.base() + "): ok: version 7.1, 200008 bytes, signature verified\n" +
        "mirror 3 (" + three.base() + "): ok: version 7.0, 200009 bytes, signature verified\n" +
        "mirrors disagree: mirror 2 serves another release: version \"7.1\" where mirror 1 has "
        "\"7.0\"\n" +
        "mirrors disagree: mirror 3 serves another release: size 200009 where mirror 1 has "
        "200008, signature " +
        new_signature + " where mirror 1 has " + old_signature + ", launcher SHA-256 " +
        sha256(launcher + "!") + " where mirror 1 has " + sha256(launcher) + "\n";
    EXPECT_EQ(run.output, expected);

    // The same release everywhere passes.
    const ToolRun agreeing =
        run_tool({"audit", "--public-key", m_public_key, one.base(), one.base(), one.base()});
    EXPECT_EQ(agreeing.exit_code, 0) << agreeing.output;
    EXPECT_EQ(agreeing.output.find("disagree"), std::string::npos);
}

TEST(ToolHelp, ExplainsTheSigningRule) {
    const ToolRun help = run_tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* part : {"SHA-256", "plain Ed25519", "not the pre-hashed", "Base64", "keygen",
                             "sign", "verify", "audit"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
}

} // namespace
} // namespace zr::release
