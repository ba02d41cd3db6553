// Microsoft Entra sign-in of the core against the loopback identity stand-in and the fake az
// (tests/peers/entra.sh), with the application's side played by a handler registered through
// the real C interface.
#include "qx.h"
#include "reply.h"
#include "sql/entra_cache.h"
#include "sql/entra_oauth2.h"
#include "sql/sql_driver.h"
#include "sql/sqlentra.h"
#include "support/Peers.h"
#include "support/TestEnv.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace sql_entra_test {

using namespace std::chrono_literals;
using nlohmann::json;
using qx::sql::Context;
using qx::sql::EntraSpec;
using qx::sql::EntraTokenProvider;

namespace {

// This test's own folder: a fixed name in the shared temporary folder could be another user's.
std::filesystem::path privateFolder() { return std::filesystem::path(orveltest::testHome()); }

// The resource as SQL Server names it, with a trailing slash. provide passes it on each call, and
// entraScopeFor turns it into the ".default" scope that the tests expect.
constexpr const char* kResource = "https://database.windows.net/";
// The sign-in address a server would name by default. Its tenant is "organizations", which a
// tenant in the connection's settings replaces.
constexpr const char* kSts = "https://login.microsoftonline.com/organizations/";
// Expected for a SQL Server connection whose sign-in settings are valid.
constexpr const char* kNotAvailable =
    "Microsoft Entra sign-in is not available in this build: its SQL Server client cannot pass a Microsoft Entra "
    "token.";

// libcurl may call this several times for one response, so the text is appended. The data has no
// terminating null, hence the explicit length. Returning anything but the number of bytes received
// would make libcurl abort the transfer.
size_t sinkBody(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// What a browser does with a page: fetch it and follow its redirects (loopback only).
long browse(const std::string& url) {
    CURL* e = curl_easy_init();
    std::string body;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Both the first request and its redirects are held to plain http. A redirect to an https page
    // fails the transfer instead of leaving for a real sign-in page.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    // browse runs on several threads, and libcurl must not use signals for its timeouts there.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &sinkBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
    // The status stays 0 when the transfer fails, which no HTTP response gives. A caller that
    // expects 200 therefore notices a lost connection as well as an error page. After redirects it
    // is the status of the last page.
    long status = 0;
    if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(e);
    return status;
}

// The application's side: keeps the cache the core stores, records every event, and plays the
// person (enters the device code, signs in in the "browser") as the test asks.
struct App {
    // Guards the events and the stored cache, which the handler writes on the core's threads while
    // the test reads them. It is not recursive, so names, count and cachedUsers must not be called
    // with it held.
    std::mutex mu;
    // Notified after every recorded event. A test waits on it for a prompt to appear, and the
    // handler waits on it for further cacheLoad events.
    std::condition_variable changed;
    std::vector<std::string> raw;  // events as sent
    std::string stored;            // the last cacheStore data
    // How cacheLoad is answered: with the stored data, with a null pointer, or with an empty data
    // string. The last two differ: after null the core keeps the accounts it already holds, after
    // empty it treats the user as signed out.
    enum class Load { stored, null, empty } load = Load::stored;
    std::string approveAs;  // device code: sign in as this account ("" = nobody enters it)
    std::string browserAs;  // browser: sign in as this account ("" = the login)
    bool badState = false;
    // With 0 the code is entered at once. TwoCallsAtOnceShareOneSignIn sets 2, to hold the first
    // sign-in until the second call has arrived.
    int holdDeviceCodeForLoads = 0;  // wait until this many cacheLoads came before entering the code
    // Destroying a std::thread that is still joinable ends the process, so TearDown joins all of
    // these before the fixture goes away.
    std::vector<std::thread> browsers;

    // The names come in order of arrival, so tests can compare a whole sequence of events. An
    // event without a name shows up as an empty string and does not vanish from the list.
    std::vector<std::string> names() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& r : raw) out.push_back(json::parse(r).value("event", ""));
        return out;
    }
    int count(const std::string& name) {
        int n = 0;
        for (const auto& e : names()) n += e == name;
        return n;
    }
    // The usernames of the cache as it is stored now.
    std::vector<std::string> cachedUsers() {
        std::lock_guard lock(mu);
        // The cache travels as Base64. Text that cannot be decoded is read as "{}", so it yields
        // no accounts.
        const auto bytes = qx::base64Decode(stored);
        std::vector<std::string> out;
        for (const auto& a : qx::sql::entra::TokenCache::parse(bytes ? *bytes : "{}").accounts)
            out.push_back(a.username);
        return out;
    }
};

// The handler is a plain C function without a user-data argument, so it reaches the current test's
// App through this pointer. SetUp sets it before the handler is registered, and TearDown clears it
// after the handler is removed and the browser threads are joined.
App* app = nullptr;

// The handler returns a char*, so the answer has to be a C copy that outlives the local string it
// was built from.
char* reply(const std::string& s) { return qx::copyToC(s); }

// Each request is a JSON object whose "event" decides the answer. Events that need no data get
// "{}", and so does a device code that nobody is set to enter, which leaves the core waiting for a
// sign-in that does not come.
extern "C" char* testEntraHandler(char* request) {
    const std::string text(request);
    const json event = json::parse(text);
    const std::string name = event.value("event", "");
    std::unique_lock lock(app->mu);
    // The event is recorded and announced before it is answered, so a test can see a prompt while
    // the handler is still busy with it.
    app->raw.push_back(text);
    app->changed.notify_all();
    if (name == "cacheLoad") {
        if (app->load == App::Load::null) return nullptr;
        return reply(json{{"data", app->load == App::Load::empty ? "" : app->stored}}.dump());
    }
    if (name == "cacheStore") {
        app->stored = event.value("data", "");
        return reply("{}");
    }
    if (name == "deviceCode" && !app->approveAs.empty()) {
        // Waiting releases the mutex, so a second call can record its cacheLoad from another
        // thread. With a hold of 2 the second load makes 2 >= 2 and ends the wait. After 60
        // seconds the code is entered regardless, so a lost call cannot hang the test.
        app->changed.wait_for(lock, 60s, [] {
            int loads = 0;
            for (const auto& r : app->raw) loads += json::parse(r).value("event", "") == "cacheLoad";
            return loads >= app->holdDeviceCodeForLoads;
        });
        // Stands for a person who opens the page, types the code and picks an account. The account
        // is escaped because an address contains "@".
        const std::string page = event.value("verificationURL", "") + "?code=" + event.value("userCode", "") +
                                 "&account=" + qx::sql::entra::formEscape(app->approveAs);
        // Fetching the page can take up to a minute. With the mutex still held, events from other
        // threads and the test's own reads would be stuck for that time.
        lock.unlock();
        // The code is entered before the handler returns, so the sign-in is already approved when
        // the core goes on from this event.
        EXPECT_EQ(browse(page), 200);
        return reply("{}");
    }
    if (name == "openURL") {
        std::string page = event.value("url", "");
        // The sign-in address already has a query, so extra parameters are joined with "&". With
        // browserAs empty none is added, and the account follows from the login the core put in
        // the address.
        if (!app->browserAs.empty()) page += "&test_account=" + qx::sql::entra::formEscape(app->browserAs);
        if (app->badState) page += "&test_bad_state=1";
        // A browser is another process: the core waits on its listener meanwhile.
        app->browsers.emplace_back([page] { browse(page); });
        // The answer goes back while the page is still loading. The thread holds its own copy of
        // the address, since the local one is gone once the handler returns.
        return reply("{}");
    }
    return reply("{}");
}

// The settings pass through JSON text, as they would from the connect call. EXPECT is used because
// GoogleTest's fatal assertions work only in functions that return void. Settings without a mode
// parse to no value, so callers must name one.
EntraSpec specOf(const json& settings) {
    auto parsed = qx::sql::parseEntraSpec(settings.dump());
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().message());
    EXPECT_TRUE(parsed.value().has_value());
    return *parsed.value();
}

// A new provider is built for every call. When a second call gets its token without a prompt, that
// token comes from the cache and not from an object kept by the test. The 120 second limit keeps a
// stuck sign-in from blocking the run.
qx::Result<std::string> provide(const EntraSpec& spec, const std::string& sts = kSts, const std::string& user = {},
                                const std::string& password = {}) {
    EntraTokenProvider provider(spec, user, password);
    const auto ctx = Context::withTimeout(120s);
    return provider.token(*ctx, kResource, sts);
}

// Success becomes a fixed text, so one comparison covers both outcomes: a failed test prints the
// error message, and the token itself is not printed.
std::string errorOf(const qx::Result<std::string>& r) { return r.ok() ? "(a token)" : r.error().message(); }

// Goes through the public C call with a fixed user, password and database, so just the engine,
// host and sign-in settings matter. The reply is malloc'd and is freed once it has been parsed.
json connect(const char* engine, const char* host, const std::string& entra) {
    char* out = QXSQLConnectAuth(engine, host, "u", "pw-unused", "db", 0, "", entra.c_str());
    json j = json::parse(out);
    std::free(out);
    return j;
}

class EntraCore : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = orveltest::requirePeer("entra");
        // Tests go on using the real sign-in addresses, while the requests themselves go to the
        // local identity service.
        qx::sql::entra::setServiceOverride(peer_.get("ENTRA_URL"));
        // The core keeps sign-in state for the whole process. Without this a token from an earlier
        // test could let a later one succeed silently.
        qx::sql::forgetEntraClients();
        // Must come before the handler is registered, because the handler uses this pointer on its
        // first event.
        app = &app_;
        QXSetEntraHandler(&testEntraHandler);
    }
    void TearDown() override {
        // The order matters: the handler is removed first so that no new events arrive, then the
        // browser threads are joined, and then the pointer is cleared. The time limit is
        // process-wide and SignInLimit shortens it, so it is put back for the tests that follow.
        QXSetEntraHandler(nullptr);
        qx::sql::setEntraSignInLimit(300s);
        for (auto& t : app_.browsers) t.join();
        app = nullptr;
    }
    // Asks the local service how many sign-in requests it has received. Tests compare the number
    // before and after a step, because the service may have answered earlier ones. If the request
    // fails, the empty body makes json::parse throw, which fails the test.
    int serviceRequests() {
        CURL* e = curl_easy_init();
        std::string body;
        const std::string url = peer_.get("ENTRA_URL") + "/_requests";
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &sinkBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(e);
        curl_easy_cleanup(e);
        return json::parse(body).value("oauth", -1);
    }

    orveltest::Peer peer_;
    // New for every test, so each starts without events, without a stored cache and with nobody
    // set to enter a code.
    App app_;
};

// ---------------------------------------------------------------------------------------------
// Settings and the connect reply

TEST_F(EntraCore, SettingsThroughTheConnectCall) {
    // No Entra: the connect goes on as usual (an SQLite file needs no server).
    const std::string file = (privateFolder() / "entra-none.sqlite").string();
    // An empty file is a valid empty SQLite database, so this is all the connection needs.
    std::ofstream(file).close();
    // Each of these means no Entra sign-in at all: blank text, an empty object, or an empty mode.
    // The key matches in upper case too, and a login without a mode changes nothing.
    for (const std::string none : {"", "  ", "{}", R"({"mode":""})", R"({"MODE":"","login":"x"})"}) {
        const json r = connect("sqlite", file.c_str(), none);
        EXPECT_TRUE(r.value("ok", false)) << none << " " << r.dump();
        if (r.contains("handle")) QXSQLClose(r["handle"].get<int64_t>());
    }
    struct Row {
        std::string settings, error;
    };
    // The unknown mode is quoted back in escaped form, so a quote or a line break in it cannot
    // break up the message. A login of two spaces counts as missing, just like one that is not
    // there.
    for (const Row& row : {Row{R"({"mode":"x"})", R"(unknown Microsoft Entra sign-in mode "x")"},
                           Row{R"({"mode":"a\"b\n"})", R"(unknown Microsoft Entra sign-in mode "a\"b\n")"},
                           Row{R"({"mode":"interactive","login":"  "})",
                               "Microsoft Entra sign-in needs the account (an email address) on the connection"},
                           Row{R"({"mode":"deviceCode"})",
                               "Microsoft Entra sign-in needs the account (an email address) on the connection"}}) {
        EXPECT_EQ(connect("sqlserver", "h", row.settings).value("error", ""), row.error) << row.settings;
    }
    // The last entry holds a null character, so its length of 13 is given explicitly. The C call
    // reads up to that null and sees an object that was not closed. Only the start of the message
    // is compared, because the parser's own detail follows it.
    for (const std::string& bad :
         {std::string("nope"), std::string("[1]"), std::string(R"({"mode":3})"), std::string("{\"mode\":\"x\0\"}", 13)})
        EXPECT_EQ(connect("sqlserver", "h", bad).value("error", "").rfind("unreadable sign-in settings: ", 0), 0u)
            << bad;

    // With settings that parse, the refusal depends on the engine: PostgreSQL has no such sign-in,
    // and SQL Server has it but not in this build. Both answers come before anything is shown to
    // the user.
    const std::string valid = R"({"mode":"deviceCode","login":"a@b.example"})";
    const json pg = connect("postgres", "127.0.0.1", valid);
    EXPECT_FALSE(pg.value("ok", true));
    EXPECT_EQ(pg.value("error", ""), "Microsoft Entra sign-in is for SQL Server connections");
    const json ms = connect("sqlserver", "127.0.0.1", valid);
    EXPECT_FALSE(ms.value("ok", true));
    EXPECT_EQ(ms.value("error", ""), kNotAvailable);
    EXPECT_EQ(ms.value("hint", ""), "Use a SQL Server login for this connection.");
    EXPECT_TRUE(app_.names().empty()) << "no event may reach the application";
}

TEST_F(EntraCore, SettingsFieldsMatchWithoutCaseAndFillTheClientId) {
    // The key spellings differ in case on purpose, and the unknown key "other" must be ignored
    // rather than refused.
    const EntraSpec s = specOf(
        {{"MODE", "interactive"}, {"Login", "a@b.example"}, {"TENANT", "contoso"}, {"silentonly", true}, {"other", 1}});
    EXPECT_EQ(s.mode, qx::sql::EntraMode::Interactive);
    EXPECT_EQ(s.login, "a@b.example");
    EXPECT_EQ(s.tenant.value_or(""), "contoso");
    EXPECT_TRUE(s.silentOnly);
    // The mode is interactive, but silentOnly overrules it, so no prompt may be shown.
    EXPECT_FALSE(s.prompts());
    EXPECT_EQ(s.clientId, qx::sql::entraDefaultClientId());
    // A client ID in its usual form of 32 hexadecimal digits and 4 hyphens has 36 characters.
    EXPECT_EQ(s.clientId.size(), 36u);
    for (const char* mode : {"azureCLI", "servicePrincipal"})
        EXPECT_EQ(specOf({{"mode", mode}}).clientId, qx::sql::entraDefaultClientId()) << mode;
    // The default fills a gap and does not replace an ID given in the settings.
    EXPECT_EQ(specOf({{"mode", "azureCLI"}, {"clientId", "abc"}}).clientId, "abc");
}

// ---------------------------------------------------------------------------------------------
// Addresses the server names (a hostile server must not pick the sign-in page or the resource)

TEST_F(EntraCore, TokenServiceAddresses) {
    struct Row {
        std::string sts, host, tenant;  // empty host: refused
    };
    // Also the fallback: an address without a tenant, an empty one, or text that is no URL leads
    // to this host with the tenant "organizations".
    const std::string pub = "https://login.microsoftonline.com";
    // The host must equal a known one, apart from case. "login.microsoftonline.com.evil.example"
    // begins with a known name, so a prefix check would accept it. A user name, a port, plain
    // http, an escaped character in the tenant and a tenant that begins with dashes are refused as
    // well. Whatever follows the tenant is dropped, so "/contoso/oauth2/token" gives "contoso".
    for (const Row& r :
         {Row{"https://login.microsoftonline.com/contoso/", pub, "contoso"},
          Row{"https://login.microsoftonline.com/contoso/oauth2/token", pub, "contoso"},
          Row{"https://LOGIN.microsoftonline.com", pub, "organizations"},
          Row{"https://login.microsoftonline.com/", pub, "organizations"}, Row{"not a url", pub, "organizations"},
          Row{"", pub, "organizations"},
          Row{"https://login.microsoftonline.us/t1", "https://login.microsoftonline.us", "t1"},
          Row{"https://login.chinacloudapi.cn/t", "https://login.chinacloudapi.cn", "t"},
          Row{"https://login.partner.microsoftonline.cn/t", "https://login.partner.microsoftonline.cn", "t"},
          Row{"https://evil.example/t", "", ""}, Row{"http://login.microsoftonline.com/t", "", ""},
          Row{"https://login.microsoftonline.com.evil.example/t", "", ""},
          Row{"https://me@login.microsoftonline.com/t", "", ""},
          Row{"https://login.microsoftonline.com:8443/t", "", ""},
          Row{"https://login.microsoftonline.com/%2e%2e/x", "", ""},
          Row{"https://login.microsoftonline.com/a%2Fb/x", "", ""},
          Row{"https://login.microsoftonline.com/--debug/x", "", ""}}) {
        const auto got = qx::sql::entraAuthorityFrom(r.sts);
        // A refused address has no value to read, so the row ends here.
        if (r.host.empty()) {
            EXPECT_FALSE(got.ok()) << r.sts;
            continue;
        }
        ASSERT_TRUE(got.ok()) << r.sts;
        EXPECT_EQ(got.value().host, r.host) << r.sts;
        EXPECT_EQ(got.value().tenant, r.tenant) << r.sts;
    }
    // The scope is the resource with ".default" after exactly one slash, whether or not the
    // resource ended in one.
    EXPECT_EQ(qx::sql::entraScopeFor("https://database.windows.net/").value(), "https://database.windows.net/.default");
    EXPECT_EQ(qx::sql::entraScopeFor("https://database.usgovcloudapi.net").value(),
              "https://database.usgovcloudapi.net/.default");
    // Refused are an unknown host, plain http, a host that merely starts like a known one, another
    // Microsoft service, an extra path, and a name without a scheme.
    for (const char* bad :
         {"https://evil.example/", "http://database.windows.net/", "https://database.windows.net.evil/",
          "https://graph.microsoft.com/", "https://database.windows.net/x", "database.windows.net"})
        EXPECT_FALSE(qx::sql::entraScopeFor(bad).ok()) << bad;
}

TEST_F(EntraCore, UntrustedAddressIsRefusedBeforeAnyRequest) {
    const std::string untrusted = "Microsoft Entra sign-in failed: the server named an untrusted sign-in address";
    // The count is compared at the end, so a refusal that came after a first request would still
    // fail the test.
    const int before = serviceRequests();
    for (const char* mode : {"deviceCode", "interactive", "servicePrincipal", "azureCLI"}) {
        const EntraSpec s = specOf({{"mode", mode}, {"login", "a@b.example"}});
        EXPECT_EQ(errorOf(provide(s, "https://evil.example/t", "id", "secret")), untrusted) << mode;
        // provide fixes the resource, so the second half builds its own provider. Here the sign-in
        // address is good and the resource is the one to be refused, with the same message.
        EntraTokenProvider provider(s, "id", "secret");
        const auto ctx = Context::withTimeout(30s);
        EXPECT_EQ(errorOf(provider.token(*ctx, "https://evil.example/", kSts)), untrusted) << mode;
    }
    EXPECT_EQ(serviceRequests(), before);
    EXPECT_TRUE(app_.names().empty());
}

// ---------------------------------------------------------------------------------------------
// Device code, the cache and silent sign-in

TEST_F(EntraCore, DeviceCodeSignsInOnceThenSilently) {
    app_.approveAs = "a@b.example";
    const EntraSpec s = specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}});
    const auto first = provide(s);
    ASSERT_TRUE(first.ok()) << errorOf(first);
    // The full order of a first sign-in: look in the cache, show the code, store the new tokens,
    // and tell the application that the prompt can go.
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"cacheLoad", "deviceCode", "cacheStore", "done"}));
    {
        // Events are written with sorted keys.
        std::lock_guard lock(app_.mu);
        // Index 1 is the deviceCode event, after cacheLoad. ordered_json keeps the keys as they
        // were sent; plain json would sort them itself and the check would prove nothing.
        const auto dc = nlohmann::ordered_json::parse(app_.raw[1]);
        std::vector<std::string> keys;
        for (const auto& [k, v] : dc.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"account", "event", "message", "userCode", "verificationURL"}));
        EXPECT_EQ(dc["account"], "a@b.example");
        EXPECT_FALSE(dc["userCode"].get<std::string>().empty());
        // The token never reaches the application outside the cache.
        for (const auto& r : app_.raw)
            if (json::parse(r)["event"] != "cacheStore") {
                EXPECT_EQ(r.find(first.value()), std::string::npos);
            }
        EXPECT_EQ(app_.stored.find(first.value()), std::string::npos) << "the cache travels as Base64";
    }
    EXPECT_EQ(app_.cachedUsers(), std::vector<std::string>{"a@b.example"});

    // Cleared so that the list below holds the second call's events alone.
    app_.raw.clear();
    const auto again = provide(s);
    EXPECT_EQ(errorOf(again), "(a token)");
    // The same token comes back, so it was taken from the cache and not renewed. Nothing changed,
    // hence there is no cacheStore either.
    EXPECT_EQ(again.value(), first.value());
    EXPECT_EQ(app_.names(), std::vector<std::string>{"cacheLoad"});
}

TEST_F(EntraCore, SilentOnlyWithAnEmptyCacheShowsNothing) {
    const EntraSpec s = specOf({{"mode", "interactive"}, {"login", "a@b.example"}, {"silentOnly", true}});
    EXPECT_EQ(errorOf(provide(s)),
              "not signed in to Microsoft Entra as a@b.example on this device; open the connection in Orvel once to "
              "sign in");
    // The cache is still consulted, but no page is opened. As no sign-in began, there is no "done"
    // event.
    EXPECT_EQ(app_.names(), std::vector<std::string>{"cacheLoad"});
}

TEST_F(EntraCore, ConnectStepHookLearnsWhereToSignIn) {
    // The connect step makes every token request silent and records where a sign-in is needed.
    EntraSpec s = specOf({{"mode", "interactive"}, {"login", "a@b.example"}, {"tenant", "Contoso.example"}});
    s.silentOnly = true;
    std::string authority, scope;
    // The hook receives what signInOutOfBand needs later: the authority and the scope. The strings
    // are captured by reference, so they have to outlive the provide call below.
    s.signInNeeded = [&](const std::string& a, const std::string& sc) {
        authority = a;
        scope = sc;
    };
    EXPECT_EQ(errorOf(provide(s)).rfind("not signed in to Microsoft Entra as a@b.example", 0), 0u);
    // The connection's own tenant replaces "organizations" from the server's address, and it is
    // put in lower case: "Contoso.example" becomes "contoso.example".
    EXPECT_EQ(authority, "https://login.microsoftonline.com/contoso.example");
    EXPECT_EQ(scope, "https://database.windows.net/.default");
    EXPECT_EQ(app_.names(), std::vector<std::string>{"cacheLoad"});

    // The sign-in then runs outside the client's login, and the next silent request succeeds.
    app_.approveAs = "a@b.example";
    EntraSpec device = specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}, {"silentOnly", true}});
    // The result is an error text, and none means success, hence value_or. silentOnly does not
    // hold this call back, since showing the prompt is its whole purpose.
    EXPECT_EQ(qx::sql::signInOutOfBand(device, authority, scope).value_or("(signed in)"), "(signed in)");
    // Set so that the silent request goes to the same authority as the sign-in just made.
    device.tenant = "contoso.example";
    EXPECT_EQ(errorOf(provide(device)), "(a token)");
}

TEST_F(EntraCore, CachedAccountMatchesTheLoginWithoutCaseAndRefreshes) {
    app_.approveAs = "A@B.example";
    ASSERT_TRUE(provide(specOf({{"mode", "deviceCode"}, {"login", "A@B.example"}})).ok());
    app_.raw.clear();
    EXPECT_EQ(errorOf(provide(specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}, {"silentOnly", true}}))),
              "(a token)");
    EXPECT_EQ(app_.names(), std::vector<std::string>{"cacheLoad"});

    // A token that ran out is renewed with the refresh token, silently, and the cache stored.
    app_.approveAs = "Short@B.example";
    const auto first = provide(specOf({{"mode", "deviceCode"}, {"login", "short@b.example"}}));
    ASSERT_TRUE(first.ok()) << errorOf(first);
    app_.raw.clear();
    // The test relies on this account's first token having run out by now. Being silent, the call
    // can succeed just by renewing it.
    const auto renewed = provide(specOf({{"mode", "deviceCode"}, {"login", "SHORT@b.example"}, {"silentOnly", true}}));
    ASSERT_TRUE(renewed.ok()) << errorOf(renewed);
    EXPECT_NE(renewed.value(), first.value());
    // Renewal changes the tokens, so the cache is stored again, but there is neither a prompt nor
    // a "done" event.
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"cacheLoad", "cacheStore"}));
}

TEST_F(EntraCore, NullReplyToCacheLoadKeepsTheCacheAsItWas) {
    app_.approveAs = "n@b.example";
    const EntraSpec s = specOf({{"mode", "deviceCode"}, {"login", "n@b.example"}});
    ASSERT_TRUE(provide(s).ok());
    EntraSpec silent = s;
    silent.silentOnly = true;
    // The application still has the data but answers null, so the core has to go by the accounts
    // it kept from the first call. The empty answer is tried second because it signs the user out.
    app_.load = App::Load::null;
    EXPECT_EQ(errorOf(provide(silent)), "(a token)");
    app_.load = App::Load::empty;  // the application says it holds nothing: signed out
    EXPECT_EQ(errorOf(provide(silent)).rfind("not signed in to Microsoft Entra as n@b.example", 0), 0u);
}

TEST_F(EntraCore, UnreadableStoredCacheIsTheEmptyCache) {
    EntraSpec s = specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}, {"silentOnly", true}});
    // The four entries fail at successive stages: not Base64, not JSON, JSON that is no object,
    // and an object whose fields have the wrong types. Each must end as "not signed in", without a
    // parser error reaching the user.
    for (const std::string& stored :
         {std::string("!!not base64"), qx::base64Encode("not json"), qx::base64Encode("[1,2]"),
          qx::base64Encode(R"({"accounts":[{"username":7}],"accessTokens":"x"})")}) {
        app_.stored = stored;
        EXPECT_EQ(errorOf(provide(s)).rfind("not signed in", 0), 0u) << stored;
    }
}

// ---------------------------------------------------------------------------------------------
// Browser sign-in

TEST_F(EntraCore, BrowserSignInAsAnotherAccountIsRefusedAndForgotten) {
    // c@d.example signs in for its own connection first, so it is in the cache.
    ASSERT_EQ(errorOf(provide(specOf({{"mode", "interactive"}, {"login", "c@d.example"}}))), "(a token)");
    EXPECT_EQ(app_.cachedUsers(), std::vector<std::string>{"c@d.example"});
    {
        std::lock_guard lock(app_.mu);
        // Index 0 is cacheLoad, so index 1 is the request to open the browser.
        const json open = json::parse(app_.raw[1]);
        EXPECT_EQ(open["event"], "openURL");
        EXPECT_EQ(open["account"], "c@d.example");
    }

    app_.raw.clear();
    app_.browserAs = "c@d.example";
    const EntraSpec s = specOf({{"mode", "interactive"}, {"login", "a@b.example"}});
    EXPECT_EQ(errorOf(provide(s)),
              "Microsoft Entra sign-in failed: signed in as c@d.example, but this connection is for a@b.example; sign "
              "in with that account");
    EXPECT_TRUE(app_.cachedUsers().empty());
    EXPECT_EQ(app_.names().back(), "done");

    // A second try with the right account signs in.
    app_.browserAs.clear();
    EXPECT_EQ(errorOf(provide(s)), "(a token)");
    EXPECT_EQ(app_.cachedUsers(), std::vector<std::string>{"a@b.example"});
}

TEST_F(EntraCore, BrowserAnswerWithAnotherStateIsRefused) {
    // The browser comes back with a state that differs from the one sent, so the core cannot tie
    // the answer to its own request and must not accept it.
    app_.badState = true;
    const auto got = provide(specOf({{"mode", "interactive"}, {"login", "a@b.example"}}));
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().message().find("state"), std::string::npos) << got.error().message();
    EXPECT_TRUE(app_.cachedUsers().empty());
    // A refused answer leaves no trace in the cache, but "done" is still sent so that the
    // application can end its prompt.
    EXPECT_EQ(app_.count("cacheStore"), 0);
    EXPECT_EQ(app_.names().back(), "done");
}

// The local address of the listening TCP socket on the port, as /proc/net/tcp spells it
// ("0100007F" is 127.0.0.1, "00000000" every interface).
std::string listenerAddress(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // The port is written as in the table, with a colon and four hexadecimal digits: 8080 becomes
    // ":1F90". That is five characters and a null, which fits in eight bytes.
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // The first four columns are the slot, the local address, the remote address and the
        // state. The heading line is read the same way and drops out because its fourth word is
        // not a state code.
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket. The length check comes first, since subtracting 5 from a
        // shorter size would wrap around. From "0100007F:1F90" the part before the colon is
        // returned.
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
            return local.substr(0, local.size() - 5);
    }
    // No listener gives an empty string, which fails the caller's comparison.
    return "";
}

TEST_F(EntraCore, BrowserPageAndLoopbackListener) {
    std::string page, address;
    const auto ctx = Context::withTimeout(60s);
    // Calls the browser step directly, because the test needs the address at the moment it is
    // handed out, while the listener is open.
    const auto r = qx::sql::entra::browserSignIn(*ctx, "https://login.microsoftonline.com/organizations", "cid", "s",
                                                 "a@b.example", [&](const std::string& url) {
                                                     page = url;
                                                     const std::string mark = "redirect_uri=http%3A%2F%2Flocalhost%3A";
                                                     const size_t at = url.find(mark);
                                                     if (at != std::string::npos)
                                                         address =
                                                             listenerAddress(std::atoi(url.c_str() + at + mark.size()));
                                                     // No browser will answer, so the test cancels the
                                                     // context itself; otherwise the call would wait for
                                                     // up to 60 seconds. This is why a failure is
                                                     // expected below.
                                                     ctx->cancel();
                                                 });
    EXPECT_FALSE(r.ok());
    EXPECT_NE(page.find("redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos) << page;
    EXPECT_EQ(address, "0100007F") << "the answer is taken on 127.0.0.1 only";
    // The S256 challenge lets the service check that whoever redeems the code also began the
    // sign-in. The state ties the answer to this request, and the login hint offers the right
    // account on the page.
    EXPECT_NE(page.find("code_challenge_method=S256"), std::string::npos);
    EXPECT_NE(page.find("&code_challenge="), std::string::npos);
    EXPECT_NE(page.find("&state="), std::string::npos);
    EXPECT_NE(page.find("login_hint=a%40b.example"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Cancel, limit, and the one sign-in at a time

TEST_F(EntraCore, CancelEndsAWaitingDeviceCode) {
    // A cancel without a sign-in must not linger and stop the next one, which below gets as far as
    // showing its code.
    QXEntraCancelSignIn();  // nothing running: nothing happens
    EXPECT_TRUE(app_.names().empty());

    const EntraSpec s = specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}});
    auto running = std::async(std::launch::async, [&] { return provide(s); });
    {
        std::unique_lock lock(app_.mu);
        // The predicate is tested before the first wait, so an event that has already arrived is
        // not missed. Waiting releases the mutex, which the handler needs in order to record the
        // event.
        ASSERT_TRUE(app_.changed.wait_for(lock, 60s, [&] {
            for (const auto& r : app_.raw)
                if (json::parse(r)["event"] == "deviceCode") return true;
            return false;
        }));
    }
    QXEntraCancelSignIn();
    ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(errorOf(running.get()), "Microsoft Entra sign-in was cancelled");
    // "done" follows a cancelled sign-in too, so the application can take the code off the screen.
    // The further cancel below adds nothing to these three events.
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"cacheLoad", "deviceCode", "done"}));
    QXEntraCancelSignIn();
    EXPECT_EQ(app_.names().size(), 3u);
}

TEST_F(EntraCore, SignInLimit) {
    // Nobody enters the code, so the sign-in runs into this limit. TearDown restores the usual 300
    // seconds.
    qx::sql::setEntraSignInLimit(1s);
    const EntraSpec s = specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}, {"silentOnly", true}});
    const auto failure = qx::sql::signInOutOfBand(s, "https://login.microsoftonline.com/organizations",
                                                  "https://database.windows.net/.default");
    EXPECT_EQ(failure.value_or("(signed in)"), "Microsoft Entra sign-in did not finish in time");
    EXPECT_EQ(app_.names().back(), "done");
}

TEST_F(EntraCore, TwoCallsAtOnceShareOneSignIn) {
    app_.approveAs = "t@b.example";
    app_.holdDeviceCodeForLoads = 2;  // both calls have looked at the cache before the code is entered
    const EntraSpec s = specOf({{"mode", "deviceCode"}, {"login", "t@b.example"}});
    // The first call shows its code and is held in the handler. Once the second has looked in the
    // cache, the code is entered, and the second call must take the running sign-in's result
    // rather than start its own.
    auto one = std::async(std::launch::async, [&] { return provide(s); });
    auto two = std::async(std::launch::async, [&] { return provide(s); });
    const auto a = one.get();
    const auto b = two.get();
    EXPECT_EQ(errorOf(a), "(a token)");
    EXPECT_EQ(errorOf(b), "(a token)");
    // One prompt, one "done" and the same token for both callers show that the sign-in was shared.
    EXPECT_EQ(app_.count("deviceCode"), 1);
    EXPECT_EQ(app_.count("done"), 1);
    EXPECT_EQ(a.value(), b.value());
}

TEST_F(EntraCore, StoppedServiceFailsClearlyAndEndsTheSignIn) {
    // Nothing listens on port 1 of loopback.
    qx::sql::entra::setServiceOverride("http://127.0.0.1:1");
    const std::string failed = errorOf(provide(specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}})));
    EXPECT_EQ(failed.rfind("Microsoft Entra sign-in failed: the identity service could not be reached", 0), 0u)
        << failed;
    // The code has to come from the service, so without it no deviceCode event is sent. "done"
    // still closes the attempt.
    EXPECT_EQ(app_.names(), (std::vector<std::string>{"cacheLoad", "done"}));
}

TEST_F(EntraCore, NoHandlerMeansNotSignedIn) {
    // Without a handler there is nobody to show a code to, so the request ends like a silent one
    // instead of waiting.
    QXSetEntraHandler(nullptr);
    EXPECT_EQ(errorOf(provide(specOf({{"mode", "deviceCode"}, {"login", "a@b.example"}}))).rfind("not signed in", 0),
              0u);
}

// ---------------------------------------------------------------------------------------------
// Azure CLI and service principal

class ScopedEnv {
public:
    // Sets a variable for the lifetime of the object. The name is kept as a pointer, so it must
    // outlive the object; the string literals used here do. The old value is copied before setenv,
    // which may invalidate what getenv returned.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed rather than left empty. Objects are destroyed
    // in reverse order, so nested changes to one variable unwind correctly.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable did not exist, which is different from one set to an empty string.
    std::optional<std::string> old_;
};

TEST_F(EntraCore, AzureCli) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const auto argsFile = privateFolder() / "entra-az-args";
    ScopedEnv args("ORVEL_FAKE_AZ_ARGS", argsFile.string());
    {
        // The fake az comes first in the search path, so it is found before an installed one, and
        // the remaining folders stay available to it.
        ScopedEnv p("PATH", peer_.get("AZ_DIR") + ":" + path);
        EXPECT_EQ(provide(specOf({{"mode", "azureCLI"}})).value(), "az-token");
        std::ifstream in(argsFile);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        // The fake az writes its arguments one per line. There is no --tenant here, because
        // neither the settings nor the server's address names a particular one.
        EXPECT_EQ(all, "account\nget-access-token\n--scope\nhttps://database.windows.net/.default\n--output\njson\n");

        // The connection's tenant, or the one the server names, goes to az as its own argument.
        EXPECT_TRUE(provide(specOf({{"mode", "azureCLI"}, {"tenant", "contoso.example"}})).ok());
        std::ifstream in2(argsFile);
        std::string all2((std::istreambuf_iterator<char>(in2)), {});
        // The line breaks on both sides show that the tenant was passed as an argument of its own.
        EXPECT_NE(all2.find("--tenant\ncontoso.example\n"), std::string::npos) << all2;

        // A tenant that az would read as an option is refused before az runs.
        EXPECT_EQ(errorOf(provide(specOf({{"mode", "azureCLI"}, {"tenant", "--debug"}}))),
                  "Microsoft Entra sign-in failed: the tenant is not a tenant ID or domain name");

        // Makes the fake az behave as though nobody had signed in, which has to become advice the
        // user can follow.
        ScopedEnv login("ORVEL_FAKE_AZ", "login");
        EXPECT_EQ(errorOf(provide(specOf({{"mode", "azureCLI"}}))),
                  "Azure CLI is not signed in: run `az login` in a terminal, then connect again");
    }
    const auto empty = privateFolder() / "entra-no-az";
    std::filesystem::create_directories(empty);
    // The earlier PATH change has ended with its block. The search path is now one empty folder,
    // so no az can be found, even on a machine that has it.
    ScopedEnv p("PATH", empty.string());
    EXPECT_EQ(errorOf(provide(specOf({{"mode", "azureCLI"}}))), "Azure CLI (`az`) is not installed or not on the PATH");
    // Azure CLI keeps its own sign-in, so the application is asked neither for a cache nor for a
    // prompt.
    EXPECT_TRUE(app_.names().empty());
}

TEST_F(EntraCore, ServicePrincipal) {
    const EntraSpec s = specOf({{"mode", "servicePrincipal"}});
    const std::string needs = "a service principal needs its client ID as the user name and its secret as the password";
    // A missing client ID and a missing secret give the same text, which names both and where each
    // belongs.
    EXPECT_EQ(errorOf(provide(s, kSts, "", "sp-secret")), needs);
    EXPECT_EQ(errorOf(provide(s, kSts, "11111111-2222-3333-4444-555555555555", "")), needs);
    const auto got = provide(s, kSts, "11111111-2222-3333-4444-555555555555", "sp-secret");
    ASSERT_TRUE(got.ok()) << errorOf(got);
    EXPECT_EQ(got.value().rfind("sp-", 0), 0u);
    const std::string wrong = errorOf(provide(s, kSts, "11111111-2222-3333-4444-555555555555", "wrong"));
    // The service's own error code and description are passed on, so the user can look them up.
    EXPECT_EQ(wrong.rfind("Microsoft Entra sign-in failed: invalid_client: AADSTS7000215", 0), 0u) << wrong;
    EXPECT_EQ(wrong.find("wrong"), std::string::npos) << "the secret never shows in a failure";
    // A service principal signs in without a person and without the stored cache, so the
    // application hears nothing of it.
    EXPECT_TRUE(app_.names().empty());
}

}  // namespace

}  // namespace sql_entra_test
