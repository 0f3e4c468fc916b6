/*
 * Tests distill_transcript end to end against FakeProvider, which answers scripted replies on
 * given paths and records each request it receives. The request tests pin the exact bytes for each
 * API family, the reply tests show where the note text is taken from, and the error tests pin the
 * keyed error text, its arguments and whether the error is permanent or worth a retry. Other tests
 * show that checks run before anything is sent, that a redirect is not followed, that the key
 * never appears in any returned text, and that each key the code uses is in every catalog.
 */
#include "distill/distill.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/keyed_text.h"
#include "distill/prompt.h"
#include "support/fake_provider.h"
#include "support/fixtures.h"

namespace tallowen {

// Lets gtest print a JobError with its flag in failure messages; it sits in namespace tallowen
// beside JobError so argument-dependent lookup finds it.
void PrintTo(const JobError& error, std::ostream* out) {
    *out << (error.permanent ? "permanent " : "retryable ") << error.message;
}

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeProvider;
using testing::ProviderReply;
using testing::ProviderRequest;

// A key with distinctive pieces, so the tests can search returned texts for its first 12 and last
// 8 characters.
constexpr std::string_view KEY = "sk-fake-KEY-7f3a9c2e1b";
const NoteLanguagePlan PLAN{"en", std::nullopt};

// The serialized keyed text with no arguments, in the form error messages carry it.
std::string keyed(const char* key) { return KeyedText(key).to_string(); }
std::string with_provider(const char* key, const std::string& provider) {
    return KeyedText(key).with_arg("provider", provider).to_string();
}
// A text as a JSON string, quotes included.
std::string json_string(std::string_view text) { return Json(std::string(text)).dump(); }

// The quoted word in the second segment checks that the prompt is escaped properly inside the JSON
// body.
Transcript transcript() {
    Transcript t;
    t.video_id = "dQw4w9WgXcQ";
    t.title = "Bread at altitude";
    t.channel = "Brisklane Studio";
    t.length_seconds = 95;
    t.language = "en";
    t.segments = {{0, "water boils sooner up here"}, {61'000, "so bake \"longer\""}};
    return t;
}

// Points the client at the fake server and sets short limits, so a broken case fails in seconds
// instead of hanging. online_request applies to online providers and ollama_chat to Ollama, as the
// stall test below relies on.
ProviderOptions options_for(const FakeProvider& fake) {
    ProviderOptions options;
    options.client = fake.client_options();
    options.limits.connect = 5s;
    options.limits.online_request = 10s;
    options.limits.ollama_chat = 10s;
    return options;
}

// Uses the same transcript and plan in every call; only the provider, model and key change.
std::expected<std::string, JobError> distill(const FakeProvider& fake, Provider provider,
                                             std::string_view model = "some-model", std::string_view key = KEY) {
    return distill_transcript(provider, key, model, transcript(), PLAN, options_for(fake));
}

// The path a provider's chat request goes to.
std::string chat_path(Provider provider, std::string_view model = "some-model") {
    switch (provider_info(provider).api) {
    case ApiKind::anthropic:
        return "/v1/messages";
    case ApiKind::gemini:
        return "/v1beta/models/" + std::string(model) + ":generateContent";
    default: {
        const std::string base(Endpoints().base_url(provider));
        return base.substr(base.find('/', std::string_view("https://").size())) + "/chat/completions";
    }
    }
}

FakeProvider::Transport transport_of(Provider provider) {
    // Only Ollama is reached without TLS, so only its fake server listens in plain text.
    return provider == Provider::ollama ? FakeProvider::Transport::plain : FakeProvider::Transport::tls;
}

// The error's keyed text, its arguments and its flag.
void expect_error(const std::expected<std::string, JobError>& result, const std::string& key,
                  const std::map<std::string, std::string>& args, bool permanent) {
    // On failure this prints the text that came back instead of an error.
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().permanent, permanent) << result.error().message;
    // The message must parse as a keyed text; only the listed arguments are compared, and at()
    // throws when one is absent.
    const auto text = parse_keyed(result.error().message);
    ASSERT_TRUE(text) << result.error().message;
    EXPECT_EQ(text->key(), key);
    for (const auto& [name, value] : args) EXPECT_EQ(text->args().at(name), value) << name;
}

// The key of the err.net text inside a transport error.
std::string trouble_of(const JobError& error) {
    // The outer keyed text is assumed to parse; its "error" argument is itself a keyed text, and
    // an empty string comes back when it is not one.
    const auto text = parse_keyed(error.message);
    const auto inner = parse_keyed(text->args().at("error"));
    return inner ? inner->key() : std::string();
}

// One case per API family: Anthropic, Gemini, an OpenAI-compatible service, and Ollama. The
// expected bodies list their members in alphabetical order and the requests carry only the auth
// header of their own family. Ollama is sent no key and gets no Authorization header.
TEST(DistillRequest, EachFamilyByteForByte) {
    const std::string message = build_user_prompt(transcript(), PLAN);
    const std::string prompt = json_string(DISTILL_SYSTEM_PROMPT);
    struct Case {
        Provider provider;
        std::string model;
        std::string host;
        std::string target;
        std::map<std::string, std::string> headers;  // "" means absent
        std::string key;
        std::string body;
    };
    const std::string key(KEY);
    const Case cases[] = {
        {Provider::anthropic, "claude-haiku-5-5", "api.anthropic.com", "/v1/messages",
         {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}, {"Authorization", ""}, {"x-goog-api-key", ""}},
         key,
         R"({"max_tokens":16000,"messages":[{"content":)" + json_string(message) +
             R"(,"role":"user"}],"model":"claude-haiku-5-5","system":)" + prompt + "}"},
        {Provider::gemini, "gemini-3.6-flash", "generativelanguage.googleapis.com",
         "/v1beta/models/gemini-3.6-flash:generateContent",
         {{"x-goog-api-key", key}, {"x-api-key", ""}, {"Authorization", ""}}, key,
         R"({"contents":[{"parts":[{"text":)" + json_string(message) +
             R"(}],"role":"user"}],"system_instruction":{"parts":[{"text":)" + prompt + "}]}}"},
        {Provider::openrouter, "google/gemma-4-31b-it:free", "openrouter.ai", "/api/v1/chat/completions",
         {{"Authorization", "Bearer " + key}, {"x-api-key", ""}}, key,
         R"({"messages":[{"content":)" + prompt + R"(,"role":"system"},{"content":)" + json_string(message) +
             R"(,"role":"user"}],"model":"google/gemma-4-31b-it:free"})"},
        {Provider::ollama, "gemma4:e4b", "localhost", "/v1/chat/completions", {{"Authorization", ""}}, "",
         R"({"messages":[{"content":)" + prompt + R"(,"role":"system"},{"content":)" + json_string(message) +
             R"(,"role":"user"}],"model":"gemma4:e4b"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(provider_id(c.provider));
        FakeProvider fake(transport_of(c.provider));
        // One reply holds the text in all three families' shapes, so the same reply serves every
        // case.
        fake.on("POST", chat_path(c.provider, c.model),
                ProviderReply::json(200, R"({"choices":[{"message":{"content":"- ok"}}],)"
                                         R"("content":[{"type":"text","text":"- ok"}],)"
                                         R"("candidates":[{"content":{"parts":[{"text":"- ok"}]}}]})"));
        fake.start();
        EXPECT_EQ(distill(fake, c.provider, c.model, c.key), "- ok");
        const auto seen = fake.requests();
        // Exactly one request: a success is not sent again.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].host, c.host);
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
        for (const auto& [name, value] : c.headers) EXPECT_EQ(seen[0].header(name), value) << name;
        EXPECT_EQ(seen[0].body, c.body);
    }
}

// The model name is percent-encoded into one path segment, so a name with "/" or "?" can neither
// climb into another path nor start a query.
TEST(DistillRequest, TheModelIsOnePathSegmentAndTheEndpointsCanBeReplaced) {
    FakeProvider fake;
    fake.on("POST", "/v1beta/models/a/../b?c:generateContent",
            ProviderReply::json(200, R"({"candidates":[{"content":{"parts":[{"text":"- ok"}]}}]})"));
    fake.on("POST", "/elsewhere/chat/completions",
            ProviderReply::json(200, R"({"choices":[{"message":{"content":"- there"}}]})"));
    fake.start();
    EXPECT_EQ(distill(fake, Provider::gemini, "a/../b?c"), "- ok");
    ASSERT_EQ(fake.requests().size(), 1u);
    // "/" becomes %2F and "?" becomes %3F, while the dots stay as they are.
    EXPECT_EQ(fake.requests()[0].target, "/v1beta/models/a%2F..%2Fb%3Fc:generateContent");

    ProviderOptions options = options_for(fake);
    // Replacing a provider's base URL moves both the host and the path prefix of its requests.
    options.endpoints.set(Provider::openai, "https://localhost/elsewhere");
    EXPECT_EQ(distill_transcript(Provider::openai, KEY, "m", transcript(), PLAN, options), "- there");
    EXPECT_EQ(fake.requests().back().host, "localhost");
}

// Anthropic joins the text of its "text" blocks and skips other types and texts that are not
// strings; Gemini joins the text parts of the first candidate only and drops parts marked as
// thoughts; OpenAI-compatible replies give the first choice's content. The last case shows a
// leading self-description sentence removed, while the same words inside a quote stay.
TEST(DistillReply, TextIsTakenFromEachFamilysPlace) {
    struct Case {
        const char* name;
        Provider provider;
        std::string reply;
        std::string text;
    };
    const Case cases[] = {
        {"Anthropic joins its text blocks, skipping others", Provider::anthropic,
         R"({"content":[{"type":"thinking","thinking":"hmm","text":"no"},{"type":"text","text":"# T\n"},)"
         R"({"type":"text","text":"- a"},{"type":"text","text":7}],"stop_reason":"end_turn"})",
         "# T\n- a"},
        {"Gemini joins the parts of the first candidate", Provider::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"# T\n"},{"inline":1},{"text":"- b"}]}},)"
         R"({"content":{"parts":[{"text":"other"}]}}]})",
         "# T\n- b"},
        {"Gemini leaves its thoughts out", Provider::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"Outline the note first.","thought":true},)"
         R"({"text":"# Keeping bees\n","thought":false},{"text":"- d"}]}}]})",
         "# Keeping bees\n- d"},
        {"OpenAI-compatible takes the first choice's content", Provider::deepseek,
         R"({"choices":[{"message":{"role":"assistant","content":"# T\n- c"}},{"message":{"content":"x"}}]})",
         "# T\n- c"},
        {"the clean-up runs on the text", Provider::xai,
         R"({"choices":[{"message":{"content":"As an AI model, I summarise. Bread rises.\n- d || QUOTE: I am an AI\n"}}]})",
         "Bread rises.\n- d || QUOTE: I am an AI\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake;
        fake.on("POST", chat_path(c.provider), ProviderReply::json(200, c.reply));
        fake.start();
        EXPECT_EQ(distill(fake, c.provider), c.text);
    }
}

// Each case fails permanently: a reply with nothing usable gives err.distill.no_text, and an
// Anthropic refusal gives err.distill.declined even when it also carries text. The provider
// argument for Ollama is its keyed label, not a plain name.
TEST(DistillReply, NothingToFileOrADeclineFailsForGood) {
    struct Case {
        const char* name;
        Provider provider;
        std::string reply;
        std::string key;
        std::map<std::string, std::string> args;
    };
    const std::string label_pc = keyed("provider.ollama.label_pc");
    const Case cases[] = {
        {"Gemini without candidates", Provider::gemini, R"({"candidates":[]})", "err.distill.no_text",
         {{"provider", "Gemini"}}},
        {"content null", Provider::mistral, R"({"choices":[{"message":{"content":null}}]})", "err.distill.no_text",
         {{"provider", "Mistral"}}},
        {"content an array", Provider::openai, R"({"choices":[{"message":{"content":["x"]}}]})",
         "err.distill.no_text", {{"provider", "OpenAI"}}},
        {"only blanks", Provider::ollama, R"({"choices":[{"message":{"content":" \n\t "}}]})", "err.distill.no_text",
         {{"provider", label_pc}}},
        {"only a self-description", Provider::anthropic,
         R"({"content":[{"type":"text","text":"I'm an AI language model.\n\nAs an AI model, I cannot.\n"}]})",
         "err.distill.no_text", {{"provider", "Anthropic"}}},
        {"a refusal with an explanation, text or not", Provider::anthropic,
         R"({"stop_reason":"refusal","stop_details":{"explanation":"not this one"},)"
         R"("content":[{"type":"text","text":"# T"}]})",
         "err.distill.declined", {{"why", "not this one"}}},
        {"a refusal without one", Provider::anthropic, R"({"stop_reason":"refusal","content":[]})",
         "err.distill.declined", {{"why", keyed("err.distill.no_explanation")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake(transport_of(c.provider));
        fake.on("POST", chat_path(c.provider), ProviderReply::json(200, c.reply));
        fake.start();
        expect_error(distill(fake, c.provider), c.key, c.args, true);
    }
}

TEST(DistillErrors, TheStatusDecidesWhetherToRetry) {
    // 200,000 brackets nest deeper than the reader accepts, so the raw text stands in as the
    // detail.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const std::string long_object = R"({"trace":")" + std::string(400, 't') + R"("})";
    // An error page marked as HTML yields no detail, only the status.
    ProviderReply html = ProviderReply::json(502, "<html><head><title>502 Bad Gateway</title></head><body>" +
                                                      std::string(400, '.') + "</body></html>");
    html.content_type = "text/html";
    // Markup is recognised from the body itself even when the content type says plain text; the
    // leading blanks do not hide it.
    ProviderReply markup_as_text = ProviderReply::json(502, "\n  <!DOCTYPE html><title>Bad gateway</title>");
    markup_as_text.content_type = "text/plain";
    // Plain text is used as the detail with its leading blanks dropped and cut to 300 characters:
    // 23 characters of words plus 277 dots.
    ProviderReply plain = ProviderReply::json(503, "  upstream connect error " + std::string(400, '.'));
    plain.content_type = "text/plain";
    struct Case {
        const char* name;
        Provider provider;
        ProviderReply reply;
        std::string context;
        std::string status;
        std::string detail;
        bool permanent;
    };
    const std::string anthropic = api_context("Anthropic");
    const std::string gemini = api_context("Gemini");
    const std::string groq = api_context("Groq");
    const std::string ollama = api_context(keyed("provider.ollama.label_pc"));
    // Status 429 and the 5xx statuses are worth a retry, while the other 4xx statuses fail for
    // good. The detail is taken from error.message, from an error string, from a message member,
    // or else from the whole object written compactly with its members sorted; an empty object or
    // an empty body gives the keyed no_error_detail text. The long object is 412 characters, so
    // its first 300 are kept.
    const Case cases[] = {
        {"401", Provider::anthropic,
         ProviderReply::json(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"),
         anthropic, "401 Unauthorized", "invalid x-api-key", true},
        {"429", Provider::anthropic, ProviderReply::json(429, R"({"error":{"message":"slow down"}})"), anthropic,
         "429 Too Many Requests", "slow down", false},
        {"503", Provider::gemini, ProviderReply::json(503, R"({"error":{"code":503,"message":"overloaded"}})"), gemini,
         "503 Service Unavailable", "overloaded", false},
        {"an error that is a text", Provider::groq, ProviderReply::json(403, R"({"error":"no"})"), groq,
         "403 Forbidden", "no", true},
        {"a message member", Provider::groq, ProviderReply::json(404, R"({"message":""})"), groq, "404 Not Found", "",
         true},
        {"an empty object", Provider::groq, ProviderReply::json(400, "{}"), groq, "400 Bad Request",
         keyed("err.distill.no_error_detail"), true},
        {"no message member: the object itself", Provider::groq, ProviderReply::json(400, R"({"b":[1],"a":null})"),
         groq, "400 Bad Request", R"({"a":null,"b":[1]})", true},
        {"a long object: its first 300 characters", Provider::groq, ProviderReply::json(422, long_object), groq,
         "422 Unprocessable Entity", long_object.substr(0, 300), true},
        {"an HTML page from a proxy: the status alone", Provider::anthropic, html, anthropic, "502 Bad Gateway",
         keyed("err.distill.no_error_detail"), false},
        {"markup sent as plain text: the status alone", Provider::openai, markup_as_text, api_context("OpenAI"),
         "502 Bad Gateway", keyed("err.distill.no_error_detail"), false},
        {"a plain text from a proxy: its first 300 characters", Provider::mistral, plain, api_context("Mistral"),
         "503 Service Unavailable", "upstream connect error " + std::string(277, '.'), false},
        {"a 100,000-deep error answer", Provider::groq, ProviderReply::json(400, deep), groq, "400 Bad Request",
         deep.substr(0, 300), true},
        {"an empty error answer", Provider::groq, ProviderReply::json(500, ""), groq, "500 Internal Server Error",
         keyed("err.distill.no_error_detail"), false},
        {"Ollama's other refusals", Provider::ollama, ProviderReply::json(500, R"({"error":"model not found"})"),
         ollama, "500 Internal Server Error", "model not found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProvider fake(transport_of(c.provider));
        fake.on("POST", chat_path(c.provider), c.reply);
        fake.start();
        expect_error(distill(fake, c.provider), "err.status",
                     {{"context", c.context}, {"status", c.status}, {"detail", c.detail}}, c.permanent);
    }
}

TEST(DistillErrors, OllamaOutOfMemoryOrUnloadableSaysWhatToDo) {
    // Ollama's out-of-memory and load failures become row errors that say what to do, and they are
    // permanent.
    const std::pair<std::string, std::string> cases[] = {
        {"model requires more system memory (21.0 GiB) than is available (7.2 GiB)",
         too_big_row_error("big:70b", "model requires more system memory (21.0 GiB) than is available (7.2 GiB)")},
        {"llama runner: llama-server process has terminated: exit status 2", not_loaded_row_error("big:70b")},
        {"error loading model /x/y", not_loaded_row_error("big:70b")},
    };
    for (const auto& [said, row] : cases) {
        FakeProvider fake(FakeProvider::Transport::plain);
        fake.on("POST", "/v1/chat/completions", ProviderReply::json(500, Json{{"error", said}}.dump()));
        fake.start();
        EXPECT_EQ(distill(fake, Provider::ollama, "big:70b", ""), std::unexpected(JobError{row, true})) << said;
    }
    const auto too_big = parse_keyed(too_big_row_error("m", "said"));
    // The too-big row error carries these three arguments: the model, what Ollama said, and a
    // fixed gb value.
    EXPECT_EQ(too_big->args(), (std::map<std::string, std::string>{{"gb", "16"}, {"model", "m"}, {"said", "said"}}));
    EXPECT_EQ(parse_keyed(not_loaded_row_error("m"))->args().at("recommended"), "gemma4:e4b");
}

// A success status whose body is not JSON, or is nested too deeply to read, is a permanent
// transport error with the response_unparsable context.
TEST(DistillErrors, ABodyThatIsNoJsonAfterSuccessCannotBeRead) {
    FakeProvider fake;
    fake.on("POST", chat_path(Provider::openai), ProviderReply::json(200, "<html>ok?</html>"));
    fake.on("POST", chat_path(Provider::anthropic),
            ProviderReply::json(200, std::string(100'000, '[') + std::string(100'000, ']')));
    fake.start();
    expect_error(distill(fake, Provider::openai), "err.transport",
                 {{"context", response_unparsable_context("OpenAI")}}, true);
    expect_error(distill(fake, Provider::anthropic), "err.transport",
                 {{"context", response_unparsable_context("Anthropic")}}, true);
}

// No request reaches the server in any case below, as the final check of the recorded requests
// shows.
TEST(DistillErrors, ChecksComeBeforeAnythingIsSent) {
    FakeProvider fake;
    fake.start();
    struct Case {
        const char* name;
        Provider provider;
        std::string key;
        std::string model;
        JobError error;
    };
    // A key of blanks counts as no key, and the key is checked before the model. The on-device
    // provider is refused before any check of key or model. The provider argument is the catalogue
    // label, such as "Claude (Anthropic)".
    const Case cases[] = {
        {"no key", Provider::anthropic, " \t", "m",
         {with_provider("err.distill.no_key", "Claude (Anthropic)"), true}},
        {"no key and no model: the key first", Provider::gemini, "", "",
         {with_provider("err.distill.no_key", "Gemini (Google)"), true}},
        {"the on-device model, even without a model", Provider::apple, "", "",
         {keyed("models.note.apple_needs_macos26"), true}},
        {"no model", Provider::openai, std::string(KEY), "  ", {keyed("err.distill.no_model"), true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(distill(fake, c.provider, c.model, c.key), std::unexpected(c.error)) << c.name;

    // A key that would break its header line is refused by the client.
    for (Provider provider : {Provider::anthropic, Provider::gemini, Provider::openai}) {
        // A CR LF inside the key would start a new header line; the client refuses the request,
        // and the error text holds no part of the key.
        const auto result = distill(fake, provider, "m", std::string(KEY) + "\r\nX-Injected: 1");
        const std::string provider_words = provider == Provider::anthropic ? "Anthropic"
                                           : provider == Provider::gemini  ? "Gemini"
                                                                           : "OpenAI";
        expect_error(result, "err.transport", {{"context", request_failed_context(provider_words)}}, true);
        EXPECT_THAT(result.error().message, Not(HasSubstr(KEY)));
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST(DistillErrors, ARedirectIsTheAnswerAndTheKeyGoesNowhereElse) {
    // The second server answers only for elsewhere.example; if the redirect were followed, the
    // request and its key would arrive there.
    FakeProvider second(FakeProvider::Transport::tls, {"elsewhere.example"});
    second.on("POST", "/v1/chat/completions", ProviderReply::json(200, R"({"choices":[{"message":{"content":"x"}}]})"));
    second.start();
    FakeProvider first;
    first.on("POST", chat_path(Provider::openai), [](const ProviderRequest&) {
        ProviderReply reply = ProviderReply::json(307, "");
        reply.headers = {{"Location", "https://elsewhere.example/v1/chat/completions"}};
        return reply;
    });
    first.start();
    ProviderOptions options = options_for(first);
    // This connect_to entry routes elsewhere.example to the second server, so following the
    // Location header would really reach it.
    options.client.connect_to.push_back(second.client_options({"elsewhere.example"}).connect_to.front());
    const auto result = distill_transcript(Provider::openai, KEY, "m", transcript(), PLAN, options);
    // A 307 is reported as the answer, a permanent status error, instead of being followed.
    expect_error(result, "err.status", {{"status", "307 Temporary Redirect"}}, true);
    EXPECT_EQ(first.requests().size(), 1u);
    EXPECT_TRUE(second.requests().empty());
}

TEST(DistillErrors, NothingListeningOrNothingAnswering) {
    // A port with nothing listening, so connecting is refused at once.
    testing::UnusedPort closed;
    ProviderOptions nowhere;
    nowhere.limits.connect = 5s;
    nowhere.client.connect_to = {"localhost:11434:127.0.0.1:" + std::to_string(closed.port()),
                                 "api.mistral.ai:443:127.0.0.1:" + std::to_string(closed.port())};
    // A refused connection to Ollama is the permanent "not running" row error, while the same
    // refusal from an online provider is a retryable transport error.
    EXPECT_EQ(distill_transcript(Provider::ollama, "", "gemma4:e4b", transcript(), PLAN, nowhere),
              std::unexpected(JobError{keyed("err.ollama.not_running_row"), true}));
    const auto refused = distill_transcript(Provider::mistral, KEY, "m", transcript(), PLAN, nowhere);
    expect_error(refused, "err.transport", {{"context", request_failed_context("Mistral")}}, false);
    EXPECT_EQ(trouble_of(refused.error()), "err.net.refused");

    // A provider that never answers ends at the request's own limit, and that is worth another try.
    for (Provider provider : {Provider::anthropic, Provider::ollama}) {
        FakeProvider stalled(transport_of(provider));
        ProviderReply stall;
        // The server accepts the request but never sends the head of its reply.
        stall.fault = ProviderReply::Fault::stall_head;
        stalled.on("POST", chat_path(provider), stall);
        stalled.start();
        ProviderOptions options = options_for(stalled);
        (provider == Provider::ollama ? options.limits.ollama_chat : options.limits.online_request) = 300ms;
        const auto result = distill_transcript(provider, provider == Provider::ollama ? "" : KEY, "m", transcript(),
                                               PLAN, options);
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().permanent) << result.error().message;
        EXPECT_EQ(trouble_of(result.error()), "err.net.timed_out") << result.error().message;
    }
}

TEST(DistillErrors, AnthropicsLowerOutputLimitIsAskedForOnce) {
    // The first request asks for 16,000 output tokens. When the 400 reply names a lower limit,
    // exactly one more request asks for that limit; a second refusal is reported as it stands,
    // with no third try.
    for (bool second_refuses : {false, true}) {
        FakeProvider fake;
        fake.on("POST", "/v1/messages", [second_refuses](const ProviderRequest& req) {
            if (req.body.starts_with(R"({"max_tokens":16000,)") || second_refuses)
                return ProviderReply::json(
                    400, R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: 16000 > )"
                         R"(8192, which is the maximum allowed number of output tokens for claude-haiku-3"}})");
            return ProviderReply::json(200, R"({"content":[{"type":"text","text":"- fits"}]})");
        });
        fake.start();
        const auto result = distill(fake, Provider::anthropic, "claude-haiku-3");
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_TRUE(seen[1].body.starts_with(R"({"max_tokens":8192,"messages":)")) << seen[1].body.substr(0, 40);
        if (second_refuses)
            expect_error(result, "err.status", {{"status", "400 Bad Request"}}, true);
        else
            EXPECT_EQ(result, "- fits");
    }
    const std::pair<const char*, std::optional<std::uint32_t>> details[] = {
        {"max_tokens: 16000 > 8192, which is the maximum", 8192},
        {"max_tokens: 16000 > 64000, which is the maximum", std::nullopt},
        {"max_tokens: 16000 > 0", std::nullopt},
        {"prompt is too long: 300000 tokens > 200000 maximum", std::nullopt},
        {"max_tokens must be at least 1", std::nullopt},
    };
    // Only a limit that is above zero and below the 16,000 asked for is read from the detail; a
    // higher limit, zero, or any other message gives none.
    for (const auto& [detail, limit] : details) EXPECT_EQ(named_token_limit(detail), limit) << detail;
}

// Neither the error text nor the note text may hold the key. Searching for pieces of it also
// catches a key that is quoted only in part or cut at the 300-character limit.
TEST(DistillErrors, TheKeyNeverReachesTheErrorText) {
    const std::string key(KEY);
    // Each fake quotes the key back in its own way; the HTML one puts it
    // across the 300th character.
    const std::pair<Provider, testing::FakeProvider::Script> cases[] = {
        {Provider::anthropic,
         [](const ProviderRequest& req) {
             return ProviderReply::json(401, R"({"error":{"message":"key )" + req.header("x-api-key") + R"( revoked"}})");
         }},
        {Provider::gemini,
         [](const ProviderRequest& req) {
             return ProviderReply::json(400, R"({"error":")" + req.header("x-goog-api-key") + R"("})");
         }},
        {Provider::openai,
         [](const ProviderRequest& req) {
             // The padding places the echoed Authorization value near the 300-character cut of the
             // detail.
             return ProviderReply::json(400, R"({"seen":{"authorization":")" + req.header("Authorization") +
                                                 R"("},"pad":")" + std::string(270, 'p') + R"("})");
         }},
        {Provider::groq,
         [](const ProviderRequest& req) {
             ProviderReply reply = ProviderReply::json(502, std::string(290, '<') + req.header("Authorization"));
             reply.content_type = "text/html";
             return reply;
         }},
        {Provider::xai,
         [](const ProviderRequest& req) {
             // A successful reply that quotes the key back in its note text must not pass it on
             // either.
             return ProviderReply::json(200, Json{{"stop_reason", "x"},
                                                  {"choices", {{{"message", {{"content", "- " + req.header("Authorization")}}}}}}}
                                                 .dump());
         }},
    };
    for (const auto& [provider, script] : cases) {
        SCOPED_TRACE(provider_id(provider));
        FakeProvider fake;
        fake.on("POST", chat_path(provider), script);
        fake.start();
        const auto result = distill(fake, provider);
        const std::string text = result ? *result : result.error().message;
        EXPECT_THAT(text, Not(HasSubstr(key.substr(0, 12))));
        EXPECT_THAT(text, Not(HasSubstr(key.substr(key.size() - 8))));
    }
}

TEST(DistillErrors, DetailOfARefusal) {
    // A string at error.message wins; when it is not a string, the top-level message is used.
    EXPECT_EQ(provider_error_detail(Json::parse(R"({"error":{"message":"m"},"message":"n"})")), "m");
    EXPECT_EQ(provider_error_detail(Json::parse(R"({"error":{"message":5},"message":"n"})")), "n");
    EXPECT_EQ(provider_error_detail(Json::parse("null")), keyed("err.distill.no_error_detail"));
    EXPECT_EQ(provider_error_detail(Json::parse("[]")), "[]");
    // Characters, not bytes.
    const std::string arabic = "\xD8\xB9";
    // Written compactly as {"x":" followed by 294 of the "a" characters, this makes exactly 300
    // ASCII characters, and the Arabic letter falls beyond the cut.
    const std::string detail = provider_error_detail(Json{{"x", std::string(400, 'a') + arabic}});
    // The cut counts characters, not bytes: the 2 characters of [" plus 298 letters make 300, so
    // the two-byte Arabic letters are dropped whole, never split.
    EXPECT_EQ(provider_error_detail(Json{std::string(298, 'b') + arabic + arabic}),
              "[\"" + std::string(298, 'b'));
    // One Arabic letter counts as one character, so 297 letters follow it to make 300 characters
    // in 301 bytes.
    EXPECT_EQ(provider_error_detail(Json::array({arabic + std::string(400, 'c')})),
              "[\"" + arabic + std::string(297, 'c'));
    EXPECT_EQ(detail.size(), 300u);
}

TEST(DistillTexts, EveryTextOfTheRequestsAndListsIsInEveryCatalog) {
    const char* keys[] = {
        "err.distill.no_key",          "err.distill.no_model",        "err.distill.request_failed",
        "err.distill.response_unparsable", "err.distill.api",         "err.distill.declined",
        "err.distill.no_explanation",  "err.distill.no_error_detail", "err.distill.no_text",
        "err.ollama.not_running_row",  "err.ollama.too_big_row",      "err.ollama.not_loaded_row",
        "err.ollama.not_running_list", "err.models.unreachable",      "err.models.unreadable",
        "err.models.refused",          "models.note.add_key",         "models.note.apple_needs_macos26",
        "models.note.none_for_key",    "models.note.ollama_empty",    "err.ollama.download_refused",
        "err.ollama.download_redirected",
    };
    // Each of the four catalogs must hold every key in the list above.
    for (std::string code : {"ar", "en", "es", "fr"}) {
        auto catalog = read_json(
            testing::read_file(std::filesystem::path(TALLOWEN_SOURCE_DIR) / "src/i18n" / (code + ".json")));
        ASSERT_TRUE(catalog);
        for (const char* key : keys) EXPECT_TRUE(catalog->contains(key)) << code << " lacks " << key;
    }
}

}  // namespace
}  // namespace tallowen
