// Hostile mirrors: every way a mirror can misbehave ends in the installer's usual failure
// texts, the next mirror is tried, and nothing reaches the disk unless a download's signature
// has verified. Driven through the fetch of the launcher (manifest, download and signature
// check) in this process, and through zr-headless (zr-headless.exe under Wine) for a user whose
// folders the test owns.

#include "install/launcher_file.h"
#include "release/download.h"
#include "release_support.h"
#include "support/subprocess.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#include "support/run_program_win32.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <sstream>
#else
#include "support/fake_user.h"
#endif

namespace zr::release {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Mirror;
using test::SigningKey;
using test::TempFolder;

std::string down_mirror() {
    return "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/dl";
}

ClientSettings settings_with(std::chrono::milliseconds read_timeout, std::string ca_file = {}) {
    return ClientSettings{
        .connect_timeout = 5000ms, .read_timeout = read_timeout, .ca_file = std::move(ca_file)};
}

enum class Target { Manifest, Launcher };

// How a case fails on the hostile mirror, independent of the address it fails at.
enum class Cause {
    NoResponse,      // nothing usable before the body: no head, an unreadable head
    BrokenBody,      // the body broke off: time-out, shorter than stated
    RefusedRedirect, // a redirect to a scheme other than http or https
    Unreadable,      // the manifest's body is not a readable manifest (or is endless)
    TooLarge,        // the launcher's body crosses the size cap
    BadSignature,    // the launcher's bytes are not the signed ones
    Status500,       // an error status, answered from its head
    TransferCoding,  // a transfer coding other than chunked
};

struct Case {
    const char* name;
    Target target;
    const char* mode; // a zr-mirror fault mode, applied to the target's path only
    std::chrono::milliseconds read_timeout;
    Cause cause;
};

// The launcher published for these tests is 4 bytes long and its manifest about 150, which
// the lengths below are chosen against.
// clang-format off
const Case k_cases[] = {
    // name                        target            mode                              read t/o cause
    {"head never comes",           Target::Manifest, "delay-head:3600000",             300ms,  Cause::NoResponse},
    {"head never comes",           Target::Launcher, "delay-head:3600000",             300ms,  Cause::NoResponse},
    {"trickle beyond time-out",    Target::Manifest, "trickle:700",                    500ms,  Cause::Unreadable},
    {"trickle beyond time-out",    Target::Launcher, "trickle:700",                    500ms,  Cause::BrokenBody},
    {"endless body",               Target::Manifest, "endless",                        5000ms, Cause::Unreadable},
    {"endless body",               Target::Launcher, "endless",                        5000ms, Cause::TooLarge},
    {"length states more",         Target::Manifest, "length:100000",                  5000ms, Cause::Unreadable},
    {"length states more",         Target::Launcher, "length:100000",                  5000ms, Cause::BrokenBody},
    {"length states less",         Target::Manifest, "length:10",                      5000ms, Cause::Unreadable},
    {"length states less",         Target::Launcher, "length:2",                       5000ms, Cause::BadSignature},
    {"redirect to file",           Target::Manifest, "redirect-to:file:///etc/passwd", 5000ms, Cause::RefusedRedirect},
    {"redirect to file",           Target::Launcher, "redirect-to:file:///etc/passwd", 5000ms, Cause::RefusedRedirect},
    {"redirect to ftp",            Target::Manifest, "redirect-to:ftp://127.0.0.1/x",  5000ms, Cause::RefusedRedirect},
    {"redirect to ftp",            Target::Launcher, "redirect-to:ftp://127.0.0.1/x",  5000ms, Cause::RefusedRedirect},
    {"redirect to data",           Target::Launcher, "redirect-to:data:,MZ",           5000ms, Cause::RefusedRedirect},
    {"enormous header",            Target::Manifest, "big-headers:300000",             5000ms, Cause::NoResponse},
    {"enormous header",            Target::Launcher, "big-headers:300000",             5000ms, Cause::NoResponse},
    {"enormous head",              Target::Manifest, "header-lines:2000",              5000ms, Cause::NoResponse},
    {"enormous head",              Target::Launcher, "header-lines:2000",              5000ms, Cause::NoResponse},
    {"error, body never comes",    Target::Manifest, "status-stall:500",               5000ms, Cause::Status500},
    {"error, body never comes",    Target::Launcher, "status-stall:500",               5000ms, Cause::Status500},
    {"head lines trickle",         Target::Manifest, "head-trickle:100",               500ms,  Cause::NoResponse},
    {"head lines trickle",         Target::Launcher, "head-trickle:100",               500ms,  Cause::NoResponse},
    {"endless interim heads",      Target::Manifest, "interim:0",                      5000ms, Cause::NoResponse},
    {"endless interim heads",      Target::Launcher, "interim:0",                      5000ms, Cause::NoResponse},
    {"endless trailers",           Target::Manifest, "trailers:0",                     5000ms, Cause::Unreadable},
    {"endless trailers",           Target::Launcher, "trailers:0",                     5000ms, Cause::BrokenBody},
    {"gzip transfer coding",       Target::Manifest, "gzip-chunked",                   5000ms, Cause::TransferCoding},
    {"gzip transfer coding",       Target::Launcher, "gzip-chunked",                   5000ms, Cause::TransferCoding},
};
// clang-format on

// The cause as the client under test meets it.
// The causes a case may end in with the client under test.
std::vector<Cause> causes_of(const Case& c) {
#ifdef _WIN32
    // libcurl stops at a stated length that is too short and the signature decides. WinHTTP
    // under Wine may also hand over the bytes past it, as they happen to arrive, which the
    // client refuses as a broken body.
    if (std::string_view(c.mode).starts_with("length:") && c.cause == Cause::BadSignature)
        return {Cause::BadSignature, Cause::BrokenBody};
#endif
    return {c.cause};
}

// Why a case does not run with the client under test; nullptr when it does.
const char* not_run_because(const Case& c) {
    const std::string_view mode = c.mode;
    if (!test::k_header_line_capped && mode.starts_with("big-headers"))
        return "Wine's WinHTTP cuts a long header line short, so its length never shows";
#ifdef _WIN32
    if (mode.starts_with("trailers"))
        return "WinHTTP never reads trailers: the body ends at its last chunk (http_client_test)";
    if (mode == "endless" && c.target == Target::Launcher)
        return "it reads 512 MiB to the size cap, half a minute through WinHTTP under Wine";
#endif
    return nullptr;
}

std::string_view file_of(Target target) {
    return target == Target::Manifest ? k_manifest_name : install::k_launcher_file_name;
}

// The complete error text the page receives when `hostile` is the last mirror tried.
std::string expected_text(const Case& c, Cause why, const std::string& hostile) {
    const std::string address = file_address(hostile, file_of(c.target));
    std::string cause;
    switch (why) {
    case Cause::NoResponse:
        cause = "error sending request for url (" + address + ")";
        break;
    case Cause::RefusedRedirect:
        cause = "error following redirect for url (" + address + ")";
        break;
    case Cause::BrokenBody:
    case Cause::Unreadable:
        // The manifest reader reports any body it could not read to its end as undecodable.
        cause = c.target == Target::Manifest
                    ? "error decoding response body"
                    : "error reading response body for url (" + address + ")";
        break;
    case Cause::TooLarge:
        cause = "файл слишком большой";
        break;
    case Cause::BadSignature:
        cause = "release signature verification failed";
        break;
    case Cause::Status500:
        cause = "HTTP 500 Internal Server Error";
        break;
    case Cause::TransferCoding:
        cause = "unsupported transfer coding in the response for url (" + address + ")";
        break;
    }
    return (c.target == Target::Manifest ? "не удалось получить данные о версии: "
                                         : "не удалось скачать лаунчер: ") +
           cause;
}

// Every text the page may receive for `c` with the client under test.
std::vector<std::string> expected_texts(const Case& c, const std::string& hostile) {
    std::vector<std::string> texts;
    for (Cause why : causes_of(c))
        texts.push_back(expected_text(c, why, hostile));
    return texts;
}

std::string fault_of(const Case& c) {
    return "/dl/" + std::string(file_of(c.target)) + "=" + c.mode;
}

// What one fetch of the launcher did.
struct Outcome {
    Result<void> result;
    std::vector<std::string> phases;
    std::vector<platform::LargeBuffer> fetched; // the verified bytes, for the disk work
};

class HostileMirrors : public testing::Test {
protected:
    void SetUp() override { m_release = test::publish(m_folder.path(), m_launcher, m_key); }

    Outcome fetch(const MirrorList& mirrors, const ClientSettings& settings) {
        Outcome outcome;
        const ReleaseSource source{.mirrors = mirrors,
                                   .launcher_file_name = std::string(install::k_launcher_file_name),
                                   .release_public_key = m_key.public_key_b64(),
                                   .client = settings};
        const ProgressFn record = [&](std::string_view phase, double) {
            outcome.phases.emplace_back(phase);
        };
        auto bytes = fetch_launcher(source, record);
        if (!bytes) {
            outcome.result = fail(std::move(bytes).error());
            return outcome;
        }
        outcome.fetched.push_back(std::move(*bytes));
        return outcome;
    }

    Mirror hostile(const std::vector<std::string>& faults,
                   const std::vector<std::string>& tls = {}) {
        std::vector<std::string> options = tls;
        for (const std::string& fault : faults) {
            options.emplace_back("--fault");
            options.push_back(fault);
        }
        return Mirror(m_folder.path(), options);
    }

    TempFolder m_folder;
    SigningKey m_key;
    std::vector<std::uint8_t> m_launcher = test::bytes_of("MZ\x90\x01");
    Release m_release;
};

TEST_F(HostileMirrors, EachFaultEndsInItsTextAndNothingIsInstalled) {
    Mirror serving(m_folder.path());
    for (const Case& c : k_cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + fault_of(c));
        if (const char* reason = not_run_because(c)) {
            std::cout << "not run: " << c.name << " on " << fault_of(c) << ": " << reason << "\n";
            continue;
        }
        Mirror bad = hostile({fault_of(c)});

        // Alone, the hostile mirror fails the fetch with its text, and no bytes come out of it
        // for the disk.
        const auto failed =
            fetch({down_mirror(), down_mirror(), bad.base()}, settings_with(c.read_timeout));
        ASSERT_FALSE(failed.result);
        const auto texts = expected_texts(c, bad.base());
        EXPECT_NE(std::ranges::find(texts, failed.result.error()), texts.end())
            << failed.result.error();
        EXPECT_TRUE(failed.fetched.empty());
        // The fetch reports the download's progress and nothing of the install: the
        // "installing" report is the command's, after verified bytes (commands_test and the
        // zr-headless runs below).
        EXPECT_EQ(std::count(failed.phases.begin(), failed.phases.end(), "downloading"),
                  static_cast<long>(failed.phases.size()));

        // As mirror 1 it is passed over, and mirror 2's signed file is what the fetch answers.
        const auto recovered =
            fetch({bad.base(), serving.base(), down_mirror()}, settings_with(c.read_timeout));
        ASSERT_TRUE(recovered.result) << recovered.result.error();
        ASSERT_EQ(recovered.fetched.size(), 1u);
        EXPECT_TRUE(std::ranges::equal(recovered.fetched[0], m_launcher));
    }
}

// A piece arriving just within the read time-out restarts it, one just beyond ends the
// transfer: the bounded form of a mirror that sends one byte every 29 s against the real 30 s.
TEST_F(HostileMirrors, TrickleWithinTheReadTimeOutIsSlowButSucceeds) {
    Mirror within = hostile({"/dl/ZarnithRemake.exe=trickle:350"});
    Mirror beyond = hostile({"/dl/ZarnithRemake.exe=trickle:700"});
    const auto slow = fetch({within.base(), down_mirror(), down_mirror()}, settings_with(500ms));
    ASSERT_TRUE(slow.result) << slow.result.error();
    ASSERT_EQ(slow.fetched.size(), 1u);
    EXPECT_TRUE(std::ranges::equal(slow.fetched[0], m_launcher));
    EXPECT_EQ(std::count(slow.phases.begin(), slow.phases.end(), "downloading"),
              static_cast<long>(m_launcher.size()));

    const auto started = std::chrono::steady_clock::now();
    const auto cut = fetch({down_mirror(), down_mirror(), beyond.base()}, settings_with(500ms));
    ASSERT_FALSE(cut.result);
    EXPECT_EQ(cut.result.error(),
              "не удалось скачать лаунчер: error reading response body for url (" +
                  file_address(beyond.base(), install::k_launcher_file_name) + ")");
    // The first byte came, then nothing for the read time-out: the wait ended well before the
    // trickle would have finished (3 × 700 ms).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
}

// The manifest body is read up to 1 MiB; a longer one is refused as unreadable instead of
// being held in memory, whatever it contains.
TEST_F(HostileMirrors, ManifestBodyIsCappedAtOneMebibyte) {
    const std::string manifest = release_to_json(m_release).dump();
    struct Size {
        const char* name;
        std::size_t size;
        bool read;
    };
    // clang-format off
    const Size sizes[] = {
        // name              body size             read
        {"at the cap",       k_manifest_cap,       true},
        {"one byte over",    k_manifest_cap + 1,   false},
    };
    // clang-format on
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.name);
        TempFolder folder;
        // White space after the value is allowed, so padding keeps the manifest readable.
        test::write_manifest(folder.path(), manifest + std::string(s.size - manifest.size(), ' '));
        for (const char* fault : {"", "/dl/zarnith-launcher.json=chunked"}) {
            SCOPED_TRACE(fault);
            Mirror padded(folder.path(), *fault ? std::vector<std::string>{"--fault", fault}
                                                : std::vector<std::string>{});
            auto client = build_http_client(settings_with(5000ms));
            ASSERT_TRUE(client) << client.error();
            auto release = fetch_release(*client, {down_mirror(), down_mirror(), padded.base()});
            if (s.read) {
                ASSERT_TRUE(release) << release.error();
                EXPECT_EQ(release->signature, m_release.signature);
            } else {
                ASSERT_FALSE(release);
                EXPECT_EQ(release.error(),
                          "не удалось получить данные о версии: error decoding response body");
            }
        }
    }
}

// Nothing asks for compression, so libcurl hands the body over as it arrives even when the
// mirror labels it gzip: the bytes are taken undecoded and the signature decides.
TEST_F(HostileMirrors, UnaskedContentEncodingIsPassedThroughUndecoded) {
    Mirror labelled = hostile({"encoding"});
    const auto outcome =
        fetch({labelled.base(), down_mirror(), down_mirror()}, settings_with(5000ms));
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    ASSERT_EQ(outcome.fetched.size(), 1u);
    EXPECT_TRUE(std::ranges::equal(outcome.fetched[0], m_launcher));
}

// libcurl follows a redirect from https to plain http (both are allowed redirect schemes), so
// an HTTPS mirror can hand the download to an unprotected address. This is the HTTP client's
// default and is kept: only the signature decides whether the bytes are installed.
TEST_F(HostileMirrors, HttpsMirrorRedirectingToPlainHttpIsFollowed) {
    const auto pki = test::test_pki("own");
    const std::vector<std::string> tls{"--cert", (pki / "server.pem").string(), "--key",
                                       (pki / "server.key").string()};
    const auto settings = settings_with(5000ms, (pki / "ca.pem").string());

    Mirror plain(m_folder.path());
    TempFolder other;
    test::publish(other.path(), test::bytes_of("another build"), SigningKey());
    Mirror plain_other(other.path());
    ASSERT_TRUE(plain.base().starts_with("http://"));

    const std::string to_plain =
        "redirect-to:" + file_address(plain.base(), install::k_launcher_file_name);
    Mirror secure = hostile({"/dl/ZarnithRemake.exe=" + to_plain}, tls);
    ASSERT_TRUE(secure.base().starts_with("https://"));
    const auto followed =
        fetch({test::via_localhost(secure.base()), down_mirror(), down_mirror()}, settings);
    ASSERT_TRUE(followed.result) << followed.result.error();
    ASSERT_EQ(followed.fetched.size(), 1u);
    EXPECT_TRUE(std::ranges::equal(followed.fetched[0], m_launcher));

    const std::string to_other =
        "redirect-to:" + file_address(plain_other.base(), install::k_launcher_file_name);
    Mirror secure_other = hostile({"/dl/ZarnithRemake.exe=" + to_other}, tls);
    const auto refused =
        fetch({down_mirror(), down_mirror(), test::via_localhost(secure_other.base())}, settings);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(refused.result.error(),
              "не удалось скачать лаунчер: release signature verification failed");
    EXPECT_TRUE(refused.fetched.empty());
}

// ---- The same faults through zr-headless, looking at the disk. ----

// Every file and folder below each of `roots` with its content, to compare before and after.
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& roots) {
    std::map<std::string, std::string> entries;
    for (const fs::path& root : roots) {
        if (!fs::exists(root))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            entries[entry.path().string()] =
                entry.is_regular_file() ? test::read_text(entry.path()) : "<folder>";
    }
    return entries;
}

#ifdef _WIN32
// The Wine prefix's user. Installs go into a folder of the test's own and the settings into the
// user's roaming application data, where the installer's folder is removed before and after.
// The shortcut is PowerShell's, a stub under Wine that writes nothing.
class HeadlessUser {
public:
    HeadlessUser() { fs::remove_all(settings()); }
    ~HeadlessUser() { fs::remove_all(settings()); }
    HeadlessUser(const HeadlessUser&) = delete;
    HeadlessUser& operator=(const HeadlessUser&) = delete;

    fs::path games() const { return m_games.path(); }
    // Every folder an install may write to.
    std::vector<fs::path> written() const { return {games(), settings()}; }

private:
    static fs::path settings() {
        wchar_t* roaming = nullptr;
        const bool found =
            SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming));
        fs::path folder = found ? fs::path(roaming) / "ZarnithRemake" : fs::path();
        CoTaskMemFree(roaming);
        EXPECT_TRUE(found);
        return folder;
    }

    TempFolder m_games;
};

// The lines zr-headless.exe wrote for `call`, its whole input, run to its end for the
// prefix's user with `options`.
std::vector<nlohmann::json> headless_lines(const HeadlessUser&, const std::string& call,
                                           const std::vector<std::string>& options) {
    std::wstring arguments;
    for (const std::string& option : options)
        arguments += L" " + std::wstring(option.begin(), option.end()); // ASCII, no spaces
    TempFolder run_folder; // its input and output files, apart from what the install may write
    const auto run = test::run_program(fs::path(ZR_TEST_BIN_DIR) / "zr-headless.exe", arguments,
                                       call + "\n", run_folder.path());
    EXPECT_EQ(run.exit_code, 0u);
    std::vector<nlohmann::json> lines;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}
#else
// A fake XDG user, whose throw-away home holds everything an install may write.
class HeadlessUser {
public:
    fs::path games() const { return m_user.games(); }
    std::vector<fs::path> written() const { return {m_user.root()}; }
    const test::FakeUser& user() const { return m_user; }

private:
    test::FakeUser m_user;
};

// The lines zr-headless wrote for `call`, its whole input, run to its end for `user`'s fake
// home with `options`.
std::vector<nlohmann::json> headless_lines(const HeadlessUser& user, const std::string& call,
                                           const std::vector<std::string>& options) {
    // zr-headless's tasks threads are detached and may still be ending (OpenSSL frees their
    // per-thread state at thread exit) when the process exits, which the leak checker reports
    // now and then. Its exit code here is to catch crashes and sanitizer errors, not that race.
    auto environment = user.user().environment();
    environment.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    test::Subprocess process(test::bin_dir() / "zr-headless", options, {environment, {}});
    process.write(call + "\n");
    process.close_input();
    std::vector<nlohmann::json> lines;
    while (auto line = process.read_line())
        lines.push_back(nlohmann::json::parse(*line));
    EXPECT_EQ(process.wait(), 0);
    return lines;
}
#endif

// The install folder of an earlier installation for `user`.
fs::path earlier_install(const HeadlessUser& user) {
    auto folder = user.games() / "Zarnith";
    test::write_text(folder / "ZarnithRemake.exe", "the launcher installed before");
    return folder;
}

// Runs one start_install into `install_path` through zr-headless for `user`, with the client's
// time-outs of `settings`, and answers its answer line; the phases of the reports it sent go to
// `phases`.
nlohmann::json headless_install(const HeadlessUser& user, const fs::path& install_path,
                                const MirrorList& mirrors, const std::string& public_key,
                                const ClientSettings& settings, std::vector<std::string>& phases) {
#ifdef _WIN32
    const std::string path = test::utf8(install_path.native());
#else
    const std::string path = install_path.string();
#endif
    const std::string call = nlohmann::ordered_json{{"id", 1},
                                                    {"cmd", "start_install"},
                                                    {"args", {{"installPath", path}}}}
                                 .dump();
    nlohmann::json answer;
    for (auto& value :
         headless_lines(user, call,
                        {"--mirror", mirrors[0], "--mirror", mirrors[1], "--mirror", mirrors[2],
                         "--public-key", public_key, "--connect-timeout-ms",
                         std::to_string(settings.connect_timeout.count()), "--read-timeout-ms",
                         std::to_string(settings.read_timeout.count())})) {
        if (value.contains("id"))
            answer = std::move(value);
        else
            phases.push_back(value["payload"]["phase"].get<std::string>());
    }
    return answer;
}

TEST_F(HostileMirrors, NothingIsWrittenThroughZrHeadless) {
    Mirror serving(m_folder.path());
    for (const Case& c : k_cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + fault_of(c));
        if (not_run_because(c))
            continue; // said once, by the in-process run above
        Mirror bad = hostile({fault_of(c)});
        HeadlessUser user;
        const auto install_path = earlier_install(user);
        const auto before = snapshot(user.written());
        std::vector<std::string> phases;
        const auto answer =
            headless_install(user, install_path, {down_mirror(), down_mirror(), bad.base()},
                             m_key.public_key_b64(), settings_with(c.read_timeout), phases);
        std::vector<nlohmann::json> answers;
        for (const std::string& text : expected_texts(c, bad.base()))
            answers.push_back({{"id", 1}, {"err", text}});
        EXPECT_NE(std::ranges::find(answers, answer), answers.end()) << answer;
        // The disk work was never announced, since it never started.
        EXPECT_EQ(std::ranges::count(phases, "installing"), 0);
        // Not the install folder, the settings nor (on Linux) the desktop: nothing changed.
        EXPECT_EQ(snapshot(user.written()), before);
    }

    // The same home with a good mirror after a hostile one: the signed file replaces the old
    // launcher, so the checks above could have seen a write.
    Mirror bad = hostile({"/dl/ZarnithRemake.exe=length:2"});
    HeadlessUser user;
    const auto install_path = earlier_install(user);
    std::vector<std::string> phases;
    const auto answer =
        headless_install(user, install_path, {bad.base(), serving.base(), down_mirror()},
                         m_key.public_key_b64(), settings_with(5000ms), phases);
    EXPECT_EQ(answer, (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(std::ranges::count(phases, "installing"), 1);
    EXPECT_EQ(test::read_text(install_path / "ZarnithRemake.exe"),
              std::string(m_launcher.begin(), m_launcher.end()));
}

} // namespace
} // namespace zr::release
