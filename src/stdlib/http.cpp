#include "stdlib/http.h"

#include <optional>
#include <string>

#include "base/symbols.h"
#include "load/std_structs.h"
#include "runtime/budget.h"
#include "runtime/ctx_inner.h"
#include "runtime/host.h"

namespace kelvo::http {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultLimit{30'000};
constexpr milliseconds kStreamDefaultLimit{300'000};

[[noreturn]] void bad(Host& h, const char* member) {
  h.fault(std::string("http.") + member + ": bad arguments");
}

// The time the exchange may take: what is left of the handle's deadline
// (rounded up to whole milliseconds), or the default.
milliseconds time_limit(const CtxInner& ctx, milliseconds fallback) {
  const auto left = ctx.remaining();
  if (!left) return fallback;
  return std::chrono::ceil<milliseconds>(*left);
}

// The Response struct type, with its fields as the shared table has them.
const StructType& response_type(Host& h) {
  static const auto fields = [] {
    std::vector<Sym> out;
    for (const StdStruct& s : shapes())
      if (s.name == "Response")
        for (const StdField& f : s.fields) out.push_back(intern(f.name));
    return out;
  }();
  static const Sym name = intern("Response");
  return h.struct_type(name, fields);
}

Value response(Host& h, long status, const Headers& hs, std::string body) {
  ValueMap headers;
  for (const auto& [k, v] : hs) headers.insert_or_assign(MapKey::of_str(k), Value::str(v));
  std::vector<Value> fields{Value::integer(status), Value::str(std::move(body)),
                            Value::map(std::move(headers))};
  return Value::adopt(Value::Struct, new StructObj(&response_type(h), std::move(fields)));
}

Value failed(Host& h, const char* member, const std::string& url, std::string_view why) {
  std::string msg = std::string("http.") + member + " " + url + ": " + std::string(why);
  return Value::tuple({response(h, 0, {}, {}), Value::error(ErrVal{msg, "", "", "", nullptr})});
}

// The string field `name` of a Request, or null when it is missing or of
// another kind.
const Value* str_field(const StructObj& s, std::string_view name) {
  const int i = s.type->field_index(intern(name));
  if (i < 0 || !s.fields[i].is(Value::Str)) return nullptr;
  return &s.fields[i];
}

// A missing headers field means none.
Headers headers_field(const StructObj& s) {
  const int i = s.type->field_index(intern("headers"));
  return i < 0 ? Headers{} : request_headers(s.fields[i]);
}

const CtxInner& ctx_arg(Host& h, Args& args, size_t argc, const char* member) {
  if (args.size() != argc || !args[0].is(Value::Ctx)) bad(h, member);
  return CtxInner::of(args[0]);
}

// Strings from the second argument on, up to `last`.
void str_args(Host& h, Args& args, size_t last, const char* member) {
  for (size_t i = 1; i <= last; ++i)
    if (!args[i].is(Value::Str)) bad(h, member);
}

// Sends the request on behalf of `member`: nothing when the handle is
// already done, otherwise the exchange, bounded by the handle's deadline
// or `fallback`.
Value send(Host& h, const char* member, Exchange& ex, const CtxInner& ctx, milliseconds fallback,
           const LineSink* sink, std::string* collected) {
  if (auto err = ctx.err()) return failed(h, member, ex.url, *err);
  ex.time_limit = time_limit(ctx, fallback);
  ex.follow_redirects = ex.method == "GET";
  auto out = exchange(ex, ctx, sink);
  if (auto* why = std::get_if<std::string>(&out)) return failed(h, member, ex.url, *why);
  Reply& r = std::get<Reply>(out);
  return Value::tuple(
      {response(h, r.status, r.headers, collected ? std::move(*collected) : std::move(r.body)),
       Value::none()});
}

Exchange post_of(const Value& url, const Value& body) {
  Exchange ex;
  ex.method = "POST";
  ex.url = url.text();
  ex.send_body = true;
  ex.body = body.text();
  return ex;
}

Value get_member(Host& h, const Value&, Args& args) {
  const CtxInner& ctx = ctx_arg(h, args, 2, "get");
  str_args(h, args, 1, "get");
  Exchange ex;
  ex.method = "GET";
  ex.url = args[1].text();
  return send(h, "get", ex, ctx, kDefaultLimit, nullptr, nullptr);
}

Value post_member(Host& h, const Value&, Args& args) {
  const CtxInner& ctx = ctx_arg(h, args, 3, "post");
  str_args(h, args, 2, "post");
  Exchange ex = post_of(args[1], args[2]);
  return send(h, "post", ex, ctx, kDefaultLimit, nullptr, nullptr);
}

Value request_member(Host& h, const Value&, Args& args) {
  static const Sym request_sym = intern("Request");
  const CtxInner& ctx = ctx_arg(h, args, 2, "request");
  const Value& v = args[1];
  if (!v.is(Value::Struct) || v.struct_obj()->type->name != request_sym) bad(h, "request");
  const StructObj& s = *v.struct_obj();
  const Value* method = str_field(s, "method");
  const Value* url = str_field(s, "url");
  const Value* body = str_field(s, "body");
  if (!method || !url || !body) bad(h, "request");
  Exchange ex;
  ex.method = method->text();
  ex.url = url->text();
  ex.body = body->text();
  ex.send_body = !(ex.method == "GET" && ex.body.empty());
  ex.headers = headers_field(s);
  return send(h, "request", ex, ctx, kDefaultLimit, nullptr, nullptr);
}

// Each line goes to `on_line` as it arrives, then into the collected body,
// which like every string is bounded by the string size cap: a line or a
// body past it ends the stream with an error.
Value stream_member(Host& h, const Value&, Args& args) {
  const CtxInner& ctx = ctx_arg(h, args, 4, "stream");
  str_args(h, args, 2, "stream");
  const Value& on_line = args[3];
  if (!on_line.is(Value::Func)) bad(h, "stream");
  Exchange ex = post_of(args[1], args[2]);
  ex.stream_limit = memory::str_cap;
  std::string collected;
  const LineSink sink = [&](std::string line) {
    Args a;
    a.push(Value::str(line));
    h.call_value(on_line, a);
    collected += line;
    collected += '\n';
  };
  return send(h, "stream", ex, ctx, kStreamDefaultLimit, &sink, &collected);
}

constexpr LibMember kHttp[] = {
    {"get", "fn(Ctx, str) (Response, error?)", get_member},
    {"post", "fn(Ctx, str, str) (Response, error?)", post_member},
    {"request", "fn(Ctx, Request) (Response, error?)", request_member},
    {"stream", "fn(Ctx, str, str, fn(str)) (Response, error?)", stream_member},
};

}  // namespace

const Library& library() {
  static constexpr Library lib{"http", kHttp};
  return lib;
}

Headers request_headers(const Value& map) {
  Headers out;
  if (!map.is(Value::Map)) return out;
  for (const auto& [k, v] : map.map_obj()->map)
    if (k.value().is(Value::Str) && v.is(Value::Str)) out.emplace_back(k.value().text(), v.text());
  return out;
}

}  // namespace kelvo::http
