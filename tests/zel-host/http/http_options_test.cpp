// zel-host's web server options through the runner: each one's errors from a table (the
// command line and the configuration file alike), the token from its file asked of every
// write and never shown, a port in use named at the start.
#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include "zel-host/http/http_client.h"
#include "zel-host/runner_support.h"

namespace {

using namespace std::chrono_literals;

// The shared tail of every listen error. It stops after "not " so that a row can add the rejected
// text in quotes, and the prefix tells the two sources apart: "--http " for the command line,
// "http.listen " for the configuration file.
const std::string kListenRule =
    "must be ADDRESS:PORT (127.0.0.1:8080, [::1]:8080, 0.0.0.0:0; port 0..65535), not ";

struct HttpOptions : ::testing::Test {
    test::TempDir dir;
    // The unnamed stream is destroyed at the end of its statement, so the text is flushed and the
    // file closed before a runner gets the path. Writing a name again replaces the old contents.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(dir.file(name)) << text;
        return dir.file(name);
    }
    // The runner with a simulated unit; its page's address from standard error.
    static std::string page_of(test::ChildProcess& host) {
        // Group 1 is the whole address, group 2 the port alone, group 3 the state of writes.
        const std::regex page("zel-host: page at (http://127\\.0\\.0\\.1:([0-9]+)/) \\(writes (on|off)\\)");
        // Other log lines may come before the page's line, so up to 200 are passed over; a wait
        // that yields no line ends the search early.
        for (int i = 0; i < 200; ++i) {
            const auto line = host.stderr_line(10s);
            if (!line) break;
            std::smatch match;
            // The port as text: an address ending in ":41873/" gives "41873".
            if (std::regex_search(*line, match, page)) return match[2];
        }
        // Callers must check for this empty result before std::stoi, which throws on it.
        return "";
    }
};

TEST_F(HttpOptions, ErrorsAreOneLineNamingTheRule) {
    // A valid token, so its row can fail only for the missing --http.
    const std::string token = write("token", "s3cret\n");
    const std::string blank = write("blank", "\n");
    const std::string spaced = write("spaced", "two words\n");
    // The listen rows each break one part of the rule: no address, a port one past 65535, a sign
    // before the digits, an IPv6 address without brackets, and an empty address.
    const struct {
        std::vector<std::string> options;  // after --simulate
        std::string message;
    } rows[] = {
        {{"--http", "8080"}, "--http " + kListenRule + "\"8080\""},
        {{"--http", "127.0.0.1:65536"}, "--http " + kListenRule + "\"127.0.0.1:65536\""},
        {{"--http", "127.0.0.1:+80"}, "--http " + kListenRule + "\"127.0.0.1:+80\""},
        {{"--http", "::1:80"}, "--http " + kListenRule + "\"::1:80\""},
        {{"--http", ":80"}, "--http " + kListenRule + "\":80\""},
        {{"--http="}, "--http needs a value"},
        {{"--http-writes=yes"}, "--http-writes takes no value"},
        {{"--http-writes"}, "--http-writes needs --http ADDRESS:PORT"},
        {{"--http-token-file", token}, "--http-token-file needs --http ADDRESS:PORT"},
        {{"--http", "0.0.0.0:0", "--http-writes"},
         "--http writes on 0.0.0.0 (not a loopback address) need a token (--http-token-file, http.token)"},
        {{"--http", "127.0.0.1:0", "--http-token-file", blank},
         blank + ": the token must be 1 to 256 visible ASCII characters, no blanks"},
        {{"--http", "127.0.0.1:0", "--http-token-file", spaced},
         spaced + ": the token must be 1 to 256 visible ASCII characters, no blanks"},
    };
    // Each row gets a runner of its own, since a bad option ends the process.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> argv{ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate"};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        test::ChildProcess host(argv);
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(10s), 2);
        // The whole of standard error is compared, so an extra line or a second error fails the
        // row too.
        EXPECT_EQ(host.stderr_text(), "zel-host: " + row.message + "\ntry --help\n");
    }
}

TEST_F(HttpOptions, TheConfigurationFileTakesTheSameRules) {
    // The valid part of each configuration, which leaves the "http" value as the only cause of an
    // error.
    const std::string lines = R"("lines": [{"simulate": true, "units": [{"dataId": 3}]}])";
    const struct {
        // Raw JSON put in as the value of "http"; it need not be an object, as the last row shows.
        std::string http;
        std::string message;  // after "FILE: "
    } rows[] = {
        {R"({"listen": 8080})", "http.listen must be ADDRESS:PORT"},
        {R"({"listen": "x"})", "http.listen " + kListenRule + "\"x\""},
        {R"({"listen": "127.0.0.1:0", "writes": "yes"})", "http.writes must be true or false"},
        {R"({"listen": "127.0.0.1:0", "port": 1})", "http: unknown key \"port\""},
        {R"({"listen": "127.0.0.1:0", "token": "a", "tokenFile": "t"})", "http: give token or tokenFile, not both"},
        {R"({"listen": "127.0.0.1:0", "token": "has blank"})",
         "http.token must be 1 to 256 visible ASCII characters, no blanks"},
        {R"("127.0.0.1:0")", "http must be an object"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        // The same file is rewritten for each row; the runner of the row before has exited by
        // then.
        const std::string config = write("host.json", "{" + lines + R"(, "http": )" + row.http + "}");
        test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config});
        host.close_stdin();
        EXPECT_EQ(host.wait_exit(10s), 2);
        EXPECT_EQ(host.stderr_text(), "zel-host: " + config + ": " + row.message + "\ntry --help\n");
    }
    // Writes elsewhere than loopback without a token, from the file too.
    const std::string config =
        write("host.json", "{" + lines + R"(, "http": {"listen": "0.0.0.0:0", "writes": true}})");
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--config", config});
    host.close_stdin();
    EXPECT_EQ(host.wait_exit(10s), 2);
    // Only part of the message is looked for here; the command line's table holds the full
    // wording.
    EXPECT_NE(host.stderr_text().find("need a token"), std::string::npos) << host.stderr_text();
}

TEST_F(HttpOptions, TheTokenFromItsFileIsAskedOfEveryWriteAndNeverShown) {
    const std::string secret = "k3y-of-the-day";
    // The file ends in CR LF while the header below sends the bare secret, so the 200 also shows
    // that both characters are dropped from the token.
    const std::string tokenFile = write("token", secret + "\r\n");
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--interval", "0.2", "--http", "127.0.0.1:0", "--http-writes",
                             "--http-token-file", tokenFile});
    const std::string port = page_of(host);
    ASSERT_FALSE(port.empty()) << host.stderr_text();
    test::http::Client client("127.0.0.1", std::stoi(port));
    // The reply carries the write's outcome, so the client waits up to 30 s for it.
    client.set_read_timeout(30, 0);
    const std::string body = R"({"unit":1,"setpoint":"ZEL_AO_40007","value":20})";
    // No Authorization header at all.
    auto res = client.Post("/api/control", body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    // The right token with one character more: a comparison of the prefix alone would let it
    // through.
    res = client.Post("/api/control", {{"Authorization", "Bearer " + secret + "x"}}, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    res = client.Post("/api/control", {{"Authorization", "Bearer " + secret}}, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_NE(res->body.find("\"outcome\":1"), std::string::npos) << res->body;
    // The write went the way of standard input's: the same answer on the log, not the token.
    for (int i = 0; i < 200 && host.stderr_text().find("from the page") == std::string::npos; ++i)
        host.stderr_line(100ms);
    // The log line may come later than the HTTP reply, hence the polling before this check.
    EXPECT_NE(host.stderr_text().find("zel-host: from the page: control 310 text"), std::string::npos);
    host.write_line("quit");
    EXPECT_EQ(host.wait_exit(10s), 0);
    // Checked after the exit, so that the output of the whole run is covered, the shutdown
    // included.
    EXPECT_EQ(host.stderr_text().find(secret), std::string::npos);
}

TEST_F(HttpOptions, ThePageKeepsTheRunnerGoingAfterTheEndOfStandardInput) {
    // No rounds of its own, no input: only the page can still ask for something.
    test::ChildProcess host({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--interval", "0", "--http", "127.0.0.1:0", "--http-writes"});
    // Closed before the page is even looked for, so the write below arrives with no standard input
    // left.
    host.close_stdin();
    const std::string port = page_of(host);
    ASSERT_FALSE(port.empty()) << host.stderr_text();
    test::http::Client client("127.0.0.1", std::stoi(port));
    client.set_read_timeout(30, 0);
    // No token is set and the address is loopback, so this write needs no Authorization header.
    auto res = client.Post("/api/control", R"({"unit":1,"setpoint":"ZEL_AO_40008","value":1.5})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\"outcome\":1"), std::string::npos) << res->body;
    // With standard input closed, "quit" can't be sent; the signal must also lead to an orderly
    // exit with 0.
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(10s), 0);
}

TEST_F(HttpOptions, APortInUseEndsTheStartNamingTheAddress) {
    // Port 0 lets the system pick a free port, which the second runner is then given while the
    // first still holds it.
    test::ChildProcess first({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--http", "127.0.0.1:0"});
    const std::string port = page_of(first);
    ASSERT_FALSE(port.empty()) << first.stderr_text();
    test::ChildProcess second({ZEL_HOST_PATH, "--lock-dir", ZEL_TEST_LOCK_DIR, "--simulate", "--http", "127.0.0.1:" + port});
    second.close_stdin();
    // Status 1, not the 2 of the option errors: the option is well formed and only the listening
    // fails.
    EXPECT_EQ(second.wait_exit(20s), 1);
    EXPECT_NE(second.stderr_text().find("--http 127.0.0.1:" + port + ": cannot listen there"), std::string::npos)
        << second.stderr_text();
    // The first goes on serving.
    test::http::Client client("127.0.0.1", std::stoi(port));
    // Asked after the second runner has exited, so its failed start is known to have left the
    // first one's listener working.
    auto res = client.Get("/api/units");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

}  // namespace
