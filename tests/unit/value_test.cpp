#include "runtime/value.h"
#include "runtime/render.h"
#include "runtime/equality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "base/symbols.h"
#include "base/utf8.h"
#include "mixed_text.h"

namespace kelvo {
namespace {

TEST(Value, RendersFloatsShortestPositional) {
  struct Case {
    double d;
    const char* want;
  };
  const Case cases[] = {
      {1.0, "1"},
      {2.5, "2.5"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {-0.0, "-0"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {123456789.125, "123456789.125"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_float(c.d), c.want) << c.want;
  EXPECT_EQ(render_float(1e100), "1" + std::string(100, '0'));
  std::string tiny = render_float(5e-324);
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
}

TEST(Value, RendersContainers) {
  ValueMap m;
  m.emplace(*MapKey::from_value(Value::str("x")), Value::integer(1));
  m.emplace(*MapKey::from_value(Value::str("y")), Value::integer(2));
  StructType p{intern("P"), {intern("x"), intern("y")}};
  Value s = Value::adopt(Value::Struct, new StructObj(&p, {Value::integer(1), Value::none()}));
  struct Case {
    Value v;
    const char* want;
  };
  const Case cases[] = {
      {Value::list({Value::str("a"), Value::str("b")}), "[a, b]"},
      {Value::list({}), "[]"},
      {Value::map(m), "{x: 1, y: 2}"},
      {Value::map({}), "{}"},
      {s, "P{x: 1, y: none}"},
      {Value::error(ErrVal{"boom", "", "", "", nullptr}), "error(boom)"},
      {Value::func_zero(), "fn"},
      {Value::module(intern("math")), "module math"},
      {Value::tuple({Value::integer(1), Value::none()}), "1, none"},
      {Value::unit(), "()"},
      {Value::integer(INT64_MIN), "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.v), c.want);
}

// str() builds its text in place and keeps it as the string: short texts
// inline, longer ones in a block that grows, the longest adopted as built
// (the list of n two-byte items renders as 4n bytes).
// Every size must give the same text, code-point count and ASCII flag as
// the plain rendering, and a string that is used and grown afterwards.
TEST(Value, StrOfAValueIsItsRenderingAtEverySize) {
  for (size_t n : {0, 1, 40, 55, 70, 5000, 100000}) {
    ValueArray items;
    for (size_t i = 0; i < n; ++i) items.push_back(Value::str(i % 7 == 3 ? "é" : "ab"));
    const Value v = Value::list(std::move(items));
    const std::string want = render(v);
    Value s = render_str(v);
    ASSERT_EQ(s.text(), want) << n;
    EXPECT_EQ(s.str_obj()->cps(), utf8::count(want)) << n;
    EXPECT_EQ(s.str_obj()->ascii, utf8::is_ascii(want)) << n;
    s.str_obj()->append(*Value::str("!").str_obj());
    EXPECT_EQ(s.text(), want + "!") << n;
  }
}

TEST(Value, CyclicListRendersAndComparesBounded) {
  Value xs = Value::list({});
  xs.items().push_back(xs);
  EXPECT_EQ(render(xs), "[...]");
  // Two ways back into itself: unrolled, the text doubles at every level.
  Value zs = Value::list({});
  zs.items().push_back(zs);
  zs.items().push_back(Value::integer(1));
  zs.items().push_back(zs);
  Value m = Value::map({});
  m.map_obj()->map.insert_or_assign(MapKey::from_value(Value::integer(1)).value(), m);
  m.map_obj()->map.insert_or_assign(MapKey::from_value(Value::integer(2)).value(), zs);
  EXPECT_EQ(render(Value::list({zs, m, zs})),
            "[[..., 1, ...], {1: ..., 2: [..., 1, ...]}, [..., 1, ...]]");
  m.map_obj()->map.clear();
  zs.items().clear();
  // Deep but acyclic nesting still ends at the depth limit.
  Value deep = Value::list({});
  for (int i = 0; i < 300; ++i) deep = Value::list({deep});
  EXPECT_EQ(render(deep), std::string(257, '[') + "..." + std::string(257, ']'));
  Value ys = Value::list({});
  ys.items().push_back(ys);
  EXPECT_EQ(eq_value(xs, ys, 0), Eq::TooDeep);
  EXPECT_EQ(eq_value(xs, xs, 0), Eq::True);  // the same storage
  xs.items().clear();                        // break the cycles so the lists are freed
  ys.items().clear();
}

TEST(Value, Equality) {
  ValueMap a, b;
  a.emplace(MapKey::of_int(1), Value::str("x"));
  a.emplace(MapKey::of_str("k"), Value::boolean(true));
  b.emplace(MapKey::of_str("k"), Value::boolean(true));
  b.emplace(MapKey::of_int(1), Value::str("x"));
  Value err = Value::error(ErrVal{"e", "", "", "", nullptr});
  struct Case {
    Value a, b;
    bool eq;
  };
  const Case cases[] = {
      {Value::list({Value::integer(1), Value::integer(2)}),
       Value::list({Value::integer(1), Value::integer(2)}), true},
      {Value::integer(1), Value::flt(1.0), false},
      {Value::map(a), Value::map(b), true},
      {Value::flt(std::nan("")), Value::flt(std::nan("")), false},
      {Value::flt(0.0), Value::flt(-0.0), true},
      {err, err, false},
      {Value::none(), Value::none(), true},
      {Value::str("ab"), Value::str("ab"), true},
      {Value::unit(), Value::unit(), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eq_value(c.a, c.b, 0), c.eq ? Eq::True : Eq::False) << render(c.a);
}

TEST(Value, MapKeysOfDifferentKindsAreDistinct) {
  ValueMap m;
  m.emplace(MapKey::of_int(1), Value::integer(0));
  m.emplace(MapKey::of_str("1"), Value::integer(0));
  m.emplace(*MapKey::from_value(Value::boolean(true)), Value::integer(0));
  EXPECT_EQ(m.size(), 3u);
  EXPECT_FALSE(MapKey::from_value(Value::flt(1.0)).has_value());
}

TEST(Value, StructsCopyOnWrite) {
  StructType p{intern("P"), {intern("x")}};
  Value a = Value::adopt(Value::Struct, new StructObj(&p, {Value::integer(1)}));
  Value b = a;
  b.unique_struct()->fields[0] = Value::integer(2);
  EXPECT_EQ(render(a), "P{x: 1}");
  EXPECT_EQ(render(b), "P{x: 2}");
}

// String objects are recycled per thread; one made on a thread that has
// ended, or released on another thread, must stay sound.
TEST(Value, StringsOutliveAndCrossThreads) {
  std::vector<Value> made;
  std::thread maker([&] {
    std::vector<Value> scratch;
    for (int i = 0; i < 5000; ++i) scratch.push_back(Value::str("s" + std::to_string(i)));
    scratch.clear();  // fills this thread's free list, drained when it ends
    for (int i = 0; i < 100; ++i) made.push_back(Value::str(std::string(40, 'a' + i % 26)));
  });
  maker.join();
  ASSERT_EQ(made.size(), 100u);
  EXPECT_EQ(made[3].text(), std::string(40, 'd'));
  std::thread releaser([&] { made.clear(); });
  releaser.join();
  const Value a = Value::str_ascii(std::string_view("abc"));
  const Value b = Value::str("\xC3\xA9");
  const Value ab = Value::concat(a, b);
  EXPECT_EQ(ab.text(), "abc\xC3\xA9");
  EXPECT_FALSE(ab.str_obj()->ascii);
  EXPECT_EQ(ab.str_obj()->cps(), 4u);
  EXPECT_TRUE(Value::concat(a, a).str_obj()->ascii);
}

// The hash of ASCII text and the offset marks of other text share one word:
// growing a string in place must drop whichever it held, as the text can
// change kind on the way.
TEST(Value, StringsGrownInPlaceKeepHashesAndOffsetsRight) {
  const std::string e = "\xC3\xA9";  // two bytes, one code point
  struct Case {
    std::string start;
    std::vector<std::string> appends;
  };
  const Case cases[] = {
      {std::string(100, 'a'), {std::string(100, 'b')}},
      {std::string(100, 'a'), {e, std::string(70, 'c')}},
      {e + std::string(99, 'a'), {std::string(100, 'b'), e}},
  };
  for (const Case& c : cases) {
    Value v = Value::str(c.start);
    std::string want = c.start;
    for (const std::string& more : c.appends) {
      StrObj& o = *v.str_obj();
      o.hashed();
      o.byte_offset(o.cps());  // builds the marks of non-ASCII text
      o.append(*Value::str(more).str_obj());
      want += more;
      const Value fresh_value = Value::str(want);
      const StrObj& fresh = *fresh_value.str_obj();
      EXPECT_EQ(o.hashed(), fresh.hashed()) << want;
      EXPECT_EQ(o.ascii, fresh.ascii) << want;
      ASSERT_EQ(o.cps(), fresh.cps()) << want;
      for (size_t cp = 0; cp <= o.cps(); ++cp) EXPECT_EQ(o.byte_offset(cp), fresh.byte_offset(cp));
    }
    EXPECT_EQ(v.text(), want);
  }
}

// Text lives in the string's own block up to the largest block, past it
// on the heap, and moves out of its block when it grows past it: every
// length across those edges must keep its exact text, whichever way the
// string was made.
TEST(Value, StringsOfEveryLengthKeepTheirText) {
  Value grown = Value::str(std::string());
  std::string want;
  for (size_t n = 1; n <= 600; ++n) {
    const char c = static_cast<char>('a' + n % 26);
    grown.str_obj()->append(*Value::ascii_char(c).str_obj());
    want += c;
    ASSERT_EQ(grown.text(), want) << n;
    EXPECT_EQ(grown.str_obj()->cps(), n);
    EXPECT_EQ(Value::str(want).text(), want);
    EXPECT_EQ(Value::str(std::string_view(want)).text(), want);
    const Value half = Value::str(want.substr(0, n / 2));
    const Value rest = Value::str(want.substr(n / 2));
    const Value joined = Value::concat(half, rest);
    EXPECT_EQ(joined.text(), want) << n;
    EXPECT_EQ(joined.str_obj()->hashed(), grown.str_obj()->hashed()) << n;
  }
}

// The code-point count is packed into 31 bits. Text past that (a file read
// or a Python str can be that long) must still report its true length, also
// after growing and after turning non-ASCII.
TEST(Value, StringsPastTheCountsBitsKeepTheirLength) {
  const size_t n = (size_t{1} << 31) + 5;
  Value v = Value::str(std::string(n, 'a'));
  StrObj& big = *v.str_obj();
  EXPECT_EQ(big.cps(), n);
  big.append(*Value::str("\xC3\xA9").str_obj());  // two bytes, one code point
  EXPECT_FALSE(big.ascii);
  EXPECT_EQ(big.cps(), n + 1);
  EXPECT_EQ(big.byte_offset(n), n);
}

// Random text of `n` code points, one in `wide_every` of them (on average)
// not ASCII; also the byte offset of each code point and of the end.
std::string random_text(std::mt19937& rng, size_t n, unsigned wide_every,
                        std::vector<size_t>& offsets) {
  std::string s;
  offsets.clear();
  using testing::kAsciiCodePoints, testing::kMixedCodePoints;
  const size_t wide = std::size(kMixedCodePoints) - kAsciiCodePoints;
  for (size_t i = 0; i < n; ++i) {
    offsets.push_back(s.size());
    if (rng() % wide_every == 0)
      s += kMixedCodePoints[kAsciiCodePoints + rng() % wide];
    else
      s += kMixedCodePoints[rng() % kAsciiCodePoints];
  }
  offsets.push_back(s.size());
  return s;
}

// The offsets of code points, asked for in the orders programs use (a walk
// forward, one back, a window along the text, jumps anywhere, the ends),
// always agree with a plain scan, whatever was asked before.
TEST(Value, CodePointOffsetsMatchAScanInAnyOrder) {
  std::mt19937 rng(12);
  std::vector<size_t> want;
  for (size_t n : {0, 1, 7, 8, 9, 63, 64, 65, 200, 1000}) {
    for (unsigned wide_every : {1u, 3u, 50u}) {
      const std::string text = random_text(rng, n, wide_every, want);
      const Value v = Value::str(text);
      const StrObj& s = *v.str_obj();
      ASSERT_EQ(s.cps(), n) << text;
      ASSERT_EQ(utf8::count(text), n);
      std::vector<size_t> asks;
      for (size_t i = 0; i <= n; ++i) asks.push_back(i);
      for (size_t i = n + 1; i-- > 0;) asks.push_back(i);
      for (size_t i = 0; i < 3 * n + 10; ++i) {
        const size_t at = rng() % (n + 1);
        asks.push_back(at);
        if (rng() % 2) asks.push_back(std::min(n, at + 1 + rng() % 3));
        if (rng() % 2) asks.push_back(at - std::min(at, size_t{1} + rng() % 12));
      }
      for (size_t cp : asks) {
        ASSERT_EQ(s.byte_offset(cp), want[cp]) << "n " << n << " cp " << cp;
        const size_t to = std::min(n, cp + rng() % (rng() % 4 == 0 ? n + 1 : 5));
        const auto [a, b] = s.byte_span(cp, to);
        ASSERT_EQ(a, want[cp]) << "n " << n << " span " << cp << ":" << to;
        ASSERT_EQ(b, want[to]) << "n " << n << " span " << cp << ":" << to;
      }
    }
  }
}

}  // namespace
}  // namespace kelvo
