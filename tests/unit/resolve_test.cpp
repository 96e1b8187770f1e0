#include "load/resolve.h"

#include <gtest/gtest.h>

#include <thread>

#include "interp/interp.h"
#include "resolved.h"

namespace kelvo {
namespace {

using testing::resolved;

const FnDecl& fn_named(const Program& p, const std::string& name) {
  for (const Decl& d : p.decls)
    if (const auto* f = d.get<FnDecl>(); f && f->name.text == name) return *f;
  throw std::runtime_error("no function " + name);
}

// Sibling blocks share slots, so a frame is as big as its deepest point,
// not as the number of variables in the function.
TEST(Resolve, SiblingBlocksShareSlots) {
  Program p = resolved(R"(fn main() {
  a := 1
  if true {
    b := 2
    c := 3
    print(b, c)
  }
  if true {
    d := 4
    print(d)
  }
  for i := range 2 {
    e := i
    print(e)
  }
  print(a)
})");
  EXPECT_EQ(fn_named(p, "main").frame_size, 3u);
}

// An element may be read in place only when computing its index cannot run
// code that replaces or drops the container.
TEST(Resolve, IndexKeysThatRunNoCode) {
  const struct {
    const char* key;
    bool runs_no_code;
  } cases[] = {
      {"i", true},
      {"(i / 2 * 5 + -i) % len2", true},
      {"p.n + ys[i + 1] - 1", true},
      {"f()", false},
      {"i + f()", false},
      {"ys[f()]", false},
      {"len(ys)", false},
      {"int(1.5)", false},
  };
  for (const auto& c : cases) {
    const Program p = resolved(std::string("struct P {\n n int\n}\n"
                                           "fn f() int {\n return 0\n}\n"
                                           "fn main() {\n i := 1\n len2 := 2\n p := P{n: 1}\n"
                                           " ys := [1, 2, 3]\n print(ys[") +
                               c.key + "])\n}\n");
    const Stmt& print = fn_named(p, "main").body.back();
    const Expr& arg = *print.as<node::ExprStmt>().expr->as<node::Call>().args[0];
    EXPECT_EQ(arg.as<node::Index>().key_runs_no_code, c.runs_no_code) << c.key;
  }
}

// Many interpreters run one resolved program on their own threads at once;
// the program is only read.
TEST(Resolve, OneProgramManyThreads) {
  const Program p = resolved(R"(struct P {
  name str
  n int
}
fn fib(n int) int {
  if n < 2 {
    return n
  }
  return fib(n - 1) + fib(n - 2)
}
fn main() {
  total := 0
  make := fn(k int) fn() int { return fn() int { return k * 2 } }
  words := map[str]int{"a": 1}
  for i := range 200 {
    total = total + make(i)() + fib(10)
    words["w" + str(i % 7)] = i
    s := P{name: "p", n: i}
    total = total + s.n + len(s.name + "xy".upper())
  }
  print(total, len(words))
})");
  constexpr int kThreads = 4;
  std::vector<std::string> outs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&p, &outs, t] {
      Interp in(p);
      for (int round = 0; round < 5; ++round) in.run_named("main");
      outs[static_cast<size_t>(t)] = in.out.take();
    });
  for (auto& t : threads) t.join();
  const std::string one = "71300 8\n";
  std::string expected;
  for (int round = 0; round < 5; ++round) expected += one;
  for (const std::string& out : outs) EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace kelvo
