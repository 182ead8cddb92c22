// zr-release as a publisher uses it: keygen, sign, verify, audit, run as a real program.

#include "release/mirrors.h"
#include "release/signature.h"
#include "release_support.h"
#include "support/subprocess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zr::release {
namespace {

namespace fs = std::filesystem;
using test::Mirror;
using test::Subprocess;
using test::TempDir;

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

class Tool : public testing::Test {
protected:
    void SetUp() override {
        m_key_file = m_folder.path() / "release.key.pem";
        const ToolRun keygen = run_tool({"keygen", "--out", m_key_file.string()});
        ASSERT_EQ(keygen.exit_code, 0);
        ASSERT_EQ(keygen.output.size(), 45u); // 44 characters and a line break
        m_public_key = keygen.output.substr(0, 44);
        m_launcher = m_folder.path() / "ZarnithRemake.exe";
        test::write_file(m_launcher, std::string(200'000, 'L') + "launcher");
    }

    std::string sign(const std::string& version) {
        const ToolRun signed_ = run_tool(
            {"sign", "--key", m_key_file.string(), "--version", version, m_launcher.string()});
        EXPECT_EQ(signed_.exit_code, 0);
        return signed_.output;
    }

    TempDir m_folder;
    fs::path m_key_file;
    fs::path m_launcher;
    std::string m_public_key;
};

TEST_F(Tool, KeygenWritesAPrivateKeyForTheOwnerOnlyAndNeverOverwrites) {
    struct stat status {};
    ASSERT_EQ(::stat(m_key_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string pem = test::read_file(m_key_file);
    EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const auto key = decode_base64_strict(m_public_key);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);

    const ToolRun again = run_tool({"keygen", "--out", m_key_file.string()});
    EXPECT_NE(again.exit_code, 0);
    EXPECT_EQ(again.output, "");
    EXPECT_EQ(test::read_file(m_key_file), pem);
}

TEST_F(Tool, SignedManifestIsWhatTheInstallerAccepts) {
    const std::string manifest = sign("4.2.0-beta");
    const auto release = parse_manifest(manifest);
    ASSERT_TRUE(release) << manifest;
    EXPECT_EQ(release->version, "4.2.0-beta");
    EXPECT_EQ(release->size, 200'008u);
    EXPECT_EQ(release->signature.size(), 88u);
    const std::string file = test::read_file(m_launcher);
    EXPECT_TRUE(verify_release_signature(test::bytes_of(file), release->signature, m_public_key));
    // Keys in the page's order.
    EXPECT_LT(manifest.find("\"version\""), manifest.find("\"size\""));
    EXPECT_LT(manifest.find("\"size\""), manifest.find("\"signature\""));
}

TEST_F(Tool, SignWithTheDemoKeyMatchesItsPublishedHalf) {
    test::write_file(m_folder.path() / "manifest.json", "");
    const ToolRun signed_ =
        run_tool({"sign", "--key", (test::source_dir() / "keys/demo-release.key.pem").string(),
                  "--version", "demo", m_launcher.string()});
    ASSERT_EQ(signed_.exit_code, 0);
    const auto release = parse_manifest(signed_.output);
    ASSERT_TRUE(release);
    EXPECT_TRUE(verify_release_signature(test::bytes_of(test::read_file(m_launcher)),
                                         release->signature,
                                         "05orvHuB4pdi3kPJKoyS2Gk+C0UeF5A+mV0/MEIGeis="));
}

TEST_F(Tool, Verify) {
    const fs::path manifest = m_folder.path() / "zarnith-launcher.json";
    test::write_file(manifest, sign("1.0"));
    const fs::path other = m_folder.path() / "other.exe";
    test::write_file(other, "another build");
    const fs::path broken = m_folder.path() / "broken.json";
    test::write_file(broken, R"({"version":"1","size":-1,"signature":"x"})");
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
    TempDir good;
    test::write_file(good.path() / "dl" / "ZarnithRemake.exe", test::read_file(m_launcher));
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

TEST(ToolHelp, ExplainsTheSigningRule) {
    const ToolRun help = run_tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* part : {"SHA-256", "plain Ed25519", "not the pre-hashed", "Base64", "keygen",
                             "sign", "verify", "audit"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
}

} // namespace
} // namespace zr::release
