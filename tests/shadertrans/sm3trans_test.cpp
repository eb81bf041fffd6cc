/*
 * The shader model 1 to 3 translators: what they refuse (malformed
 * structure, out-of-range registers, guest counts and stages past their
 * bounds) and, through a reference evaluator of the ZNGI they emit, the
 * Direct3D 9 results of their expansions: special values of rcp, rsq and
 * log, sincos, lit, dst, nrm, cmp and cnd, the setp codes, mova rounding
 * and mov a0 flooring, counted loops, the ps_1_x modifiers, shifts and
 * clamps, texkill, texbem, the signed formats and the address modes.
 */
#include "tests/shadertrans/sm3TransTest.h"
#include "tests/shadertrans/zngiEval.h"

#include "lib/state3d/shaderDump.h"
#include "public/svga3d_formats.h"

#include <cfloat>
#include <string>

using namespace sm3test;
using zngieval::Evaluator;
using zngieval::Vec4;

namespace {

// Builds small token streams with Stream, translates them, and either expects an empty result as
// the sign of a refusal or runs the ZNGI in Evaluator and compares its outputs with worked values.
// RunVS, VSResult and RunPS wrap that path for whole shaders, while Decode and Address emit one
// helper routine straight into an emitter. The fixtures build on PoolTest, which sets up the
// memory pools and expects the emitter's pool to be empty afterwards, so programs, state
// references and emitters have to be released within each test. SM3TransKeyed adds the keys and
// caps that change a translation.
constexpr uint32 VS10 = 0xFFFE0100, VS11 = 0xFFFE0101, VS20 = 0xFFFE0200, VS2X = 0xFFFE0201,
                 VS30 = 0xFFFE0300;
constexpr uint32 PS11 = 0xFFFF0101, PS14 = 0xFFFF0104, PS20 = 0xFFFF0200, PS2X = 0xFFFF0201,
                 PS30 = 0xFFFF0300;
// Goes into the opcode argument of Stream::Op. The parameter count sits from bit 24 up and stays
// below this bit for counts up to 15. The predicate register is then the parameter right after the
// destination.
constexpr uint32 kPredicated = 1u << 28;
// Goes into a source parameter token. From vs_2_0 on, the token of the address register follows
// that source as a parameter of its own; vs_1_1 has the flag alone and uses a0.x.
constexpr uint32 kRelative = 1u << 13;

class SM3Trans : public PoolTest {};

// The tolerance is relative plus a small absolute part: 1e-6 around 0, about 1.1e-5 around 1, and
// still finite around FLT_MAX. A NaN component fails, because its difference from the wanted value
// does not compare as within any tolerance.
void
ExpectVec(const Vec4 &got, float x, float y, float z, float w, const std::string &what)
{
   const float want[4] = {x, y, z, w};
   for (uint32 c = 0; c < 4; c++) {
      EXPECT_NEAR(got.f(c), want[c], std::fabs(want[c]) * 1e-5f + 1e-6f)
         << what << " component " << "xyzw"[c];
   }
}

/* The vertex program's oT0 (GENERIC 0) after one run. */
Vec4
RunVS(const std::vector<uint32> &tokens, const std::map<int32, Vec4> &consts = {})
{
   std::vector<uint32> zngi = Translate(tokens);
   EXPECT_FALSE(zngi.empty()) << "the stream does not translate";
   // The failure is already recorded; returning here keeps the evaluator from being built on an
   // empty program.
   if (zngi.empty()) {
      return Vec4();
   }
   Evaluator ev(zngi.data());
   // These are the constants the application would set. Registers that a stream fixes with def
   // need no entry, which is why VSResult passes none.
   for (const auto &c : consts) {
      ev.Set(ZNGI_FILE_CONST, c.first, c.second);
   }
   ev.Run();
   return ev.Output(ZNGI_SEM_GENERIC, 0);
}

/* A vs_2_0 body between two defs and the move of r0 into oT0. */
Vec4
VSResult(std::initializer_list<std::pair<uint32, Vec4>> defs,
         const std::function<void(Stream &)> &body, uint32 version = VS20)
{
   Stream s(version);
   for (const auto &d : defs) {
      s.Def(d.first, d.second.f(0), d.second.f(1), d.second.f(2), d.second.f(3));
   }
   body(s);
   // The body has to leave its result in r0. The callers expect components it does not write to
   // read as 0, as in the w of the rcp and rsq checks.
   s.Op(1, {Dst(OT, 0), Src(R, 0)});
   return RunVS(s.End());
}

TEST_F(SM3Trans, ReciprocalSquareRootAndLogTakeTheDirect3DSpecialValues)
{
   Vec4 c = Vec4::F(0.0f, -0.0f, 4.0f, -4.0f);
   Vec4 rcp = VSResult({{0, c}}, [](Stream &s) {
      s.Op(6, {Dst(R, 0, 0x1), Src(C, 0, Rep(0))});
      s.Op(6, {Dst(R, 0, 0x2), Src(C, 0, Rep(1))});
      s.Op(6, {Dst(R, 0, 0x4), Src(C, 0, Rep(2))});
   });
   // Both zeros give FLT_MAX and not an infinity, and 4 gives 1/4. The w component is not written
   // by the body.
   ExpectVec(rcp, FLT_MAX, FLT_MAX, 0.25f, 0.0f, "rcp of 0, -0, 4");
   Vec4 rsq = VSResult({{0, c}}, [](Stream &s) {
      s.Op(7, {Dst(R, 0, 0x1), Src(C, 0, Rep(3))});
      s.Op(7, {Dst(R, 0, 0x2), Src(C, 0, Rep(0))});
      s.Op(7, {Dst(R, 0, 0x4), Src(C, 0, Rep(2))});
   });
   // The square root is taken of the absolute value, so -4 and 4 both give 1/sqrt(4) = 0.5, and 0
   // gives FLT_MAX.
   ExpectVec(rsq, 0.5f, FLT_MAX, 0.5f, 0.0f, "rsq of -4, 0, 4");
   Vec4 lg = VSResult({{0, Vec4::F(0.0f, -8.0f, 1.0f, 0.5f)}}, [](Stream &s) {
      s.Op(15, {Dst(R, 0, 0x1), Src(C, 0, Rep(0))});
      s.Op(15, {Dst(R, 0, 0x2), Src(C, 0, Rep(1))});
      s.Op(15, {Dst(R, 0, 0x4), Src(C, 0, Rep(2))});
      s.Op(15, {Dst(R, 0, 0x8), Src(C, 0, Rep(3))});
      s.Op(14, {Dst(R, 1), Src(C, 0, Rep(1), 1)}); /* exp(8) */
   });
   // The logarithm is base 2 and also works on the absolute value: -8 gives log2(8) = 3 and 0.5
   // gives -1. Zero gives -FLT_MAX in place of minus infinity.
   ExpectVec(lg, -FLT_MAX, 3.0f, 0.0f, -1.0f, "log of 0, -8, 1, 0.5");
   Vec4 ex = VSResult({{0, Vec4::F(3.0f, 0, 0, 0)}},
                      [](Stream &s) { s.Op(14, {Dst(R, 0), Src(C, 0, Rep(0))}); });
   ExpectVec(ex, 8.0f, 8.0f, 8.0f, 8.0f, "exp of 3");
}

TEST_F(SM3Trans, VS10ReadsTheScalarFromW)
{
   // The source has the plain xyzw swizzle, so the version decides which component is the scalar.
   // With x = 2 and w = 4 the two choices can be told apart: 1/4 from w, 1/2 from x.
   Vec4 r = VSResult({{0, Vec4::F(2.0f, 0, 0, 4.0f)}},
                     [](Stream &s) { s.Op(6, {Dst(R, 0), Src(C, 0)}); }, VS10);
   ExpectVec(r, 0.25f, 0.25f, 0.25f, 0.25f, "vs_1_0 rcp of c0 reads c0.w");
   r = VSResult({{0, Vec4::F(2.0f, 0, 0, 4.0f)}},
                [](Stream &s) { s.Op(6, {Dst(R, 0), Src(C, 0)}); }, VS11);
   ExpectVec(r, 0.5f, 0.5f, 0.5f, 0.5f, "vs_1_1 rcp of c0 reads c0.x");
}

TEST_F(SM3Trans, SincosLitDstNrmAndCrossProduct)
{
   Vec4 sc = VSResult({{0, Vec4::F(0.5f, 0, 0, 0)}, {1, Vec4()}, {2, Vec4()}}, [](Stream &s) {
      // The vs_2_0 form of sincos carries two more constant sources. They are filled with default
      // vectors here, so the expected sine and cosine do not depend on series coefficients being
      // supplied in them. The cosine goes to x and the sine to y.
      s.Op(37, {Dst(R, 0), Src(C, 0, Rep(0)), Src(C, 1), Src(C, 2)});
   });
   ExpectVec(sc, std::cos(0.5f), std::sin(0.5f), 0.0f, 1.0f, "sincos");

   struct {
      Vec4 src;
      float want[4];
   } lit[] = {
      {Vec4::F(0.5f, 0.25f, 0.0f, 2.0f), {1.0f, 0.5f, 0.0625f, 1.0f}},
      {Vec4::F(-0.5f, 0.25f, 0.0f, 2.0f), {1.0f, 0.0f, 0.0f, 1.0f}},
      {Vec4::F(0.5f, -0.25f, 0.0f, 2.0f), {1.0f, 0.5f, 0.0f, 1.0f}},
   };
   // lit gives (1, x, y^w, 1) with two guards. For (0.5, 0.25, 0, 2), y is 0.5 and z is 0.25
   // squared, 0.0625. A negative x clears both y and z, as in the second row; a negative y clears
   // only z, as in the third.
   for (const auto &c : lit) {
      Vec4 r = VSResult({{0, c.src}}, [](Stream &s) { s.Op(16, {Dst(R, 0), Src(C, 0)}); });
      ExpectVec(r, c.want[0], c.want[1], c.want[2], c.want[3], "lit");
   }

   // dst gives (1, y0*y1, z0, w1), here (1, 2*5, 3, 7). The nines mark the components that must
   // not reach the result.
   Vec4 d = VSResult({{0, Vec4::F(9, 2, 3, 9)}, {1, Vec4::F(9, 5, 9, 7)}},
                     [](Stream &s) { s.Op(17, {Dst(R, 0), Src(C, 0), Src(C, 1)}); });
   ExpectVec(d, 1.0f, 10.0f, 3.0f, 7.0f, "dst");

   // The length comes from x, y and z alone, sqrt(9 + 16) = 5, but w is scaled by it as well: 7/5
   // = 1.4.
   Vec4 n = VSResult({{0, Vec4::F(3, 4, 0, 7)}},
                     [](Stream &s) { s.Op(36, {Dst(R, 0), Src(C, 0)}); });
   ExpectVec(n, 0.6f, 0.8f, 0.0f, 1.4f, "nrm");
   // A zero length has no finite reciprocal; the expected result is all zeros, not NaN.
   Vec4 zero = VSResult({{0, Vec4::F(0, 0, 0, 0)}},
                        [](Stream &s) { s.Op(36, {Dst(R, 0), Src(C, 0)}); });
   ExpectVec(zero, 0.0f, 0.0f, 0.0f, 0.0f, "nrm of a zero vector");

   /* The destination is one of the sources. */
   Vec4 x = VSResult({{0, Vec4::F(1, 0, 0, 0)}, {1, Vec4::F(0, 1, 0, 0)}}, [](Stream &s) {
      s.Op(1, {Dst(R, 0), Src(C, 0)});
      // r0 is both a source and the destination. Writing x = 0 into r0 before z is computed would
      // make z = x0*y1 - y0*x1 come out as 0 instead of 1, so the expansion has to read its
      // sources before it overwrites them.
      s.Op(33, {Dst(R, 0, 0x7), Src(R, 0), Src(C, 1)});
   });
   ExpectVec(x, 0.0f, 0.0f, 1.0f, 0.0f, "crs");

   // The second component compares equal values, 2 against 2: slt gives 0 there and sge below
   // gives 1. The results are floats, not the all-ones masks an integer comparison would leave.
   Vec4 slt = VSResult({{0, Vec4::F(1, 2, 3, 4)}, {1, Vec4::F(2, 2, 2, 2)}},
                       [](Stream &s) { s.Op(12, {Dst(R, 0), Src(C, 0), Src(C, 1)}); });
   ExpectVec(slt, 1.0f, 0.0f, 0.0f, 0.0f, "slt is 1.0 or 0.0");
   Vec4 sge = VSResult({{0, Vec4::F(1, 2, 3, 4)}, {1, Vec4::F(2, 2, 2, 2)}},
                       [](Stream &s) { s.Op(13, {Dst(R, 0), Src(C, 0), Src(C, 1)}); });
   ExpectVec(sge, 0.0f, 1.0f, 1.0f, 1.0f, "sge is 1.0 or 0.0");
}

TEST_F(SM3Trans, SetpCodesSelectThePredicatedComponents)
{
   /* c0 = (1, 2, 3, 4) against (2, 2, 2, 2); the undefined codes 0 and 7 test less-than. */
   const struct {
      uint32 code;
      float want[4];
   } cases[] = {
      {1, {0, 0, 1, 1}}, {2, {0, 1, 0, 0}}, {3, {0, 1, 1, 1}}, {4, {1, 0, 0, 0}},
      {5, {1, 0, 1, 1}}, {6, {1, 1, 0, 0}}, {0, {1, 0, 0, 0}}, {7, {1, 0, 0, 0}},
   };
   for (const auto &c : cases) {
      Vec4 r = VSResult({{0, Vec4::F(1, 2, 3, 4)}, {1, Vec4::F(2, 2, 2, 2)},
                         {2, Vec4::F(1, 1, 1, 1)}},
                        [&](Stream &s) {
                           // The comparison code travels in the control field of the instruction
                           // token, from bit 16 up. Code 6, less or equal, makes p0 true for 1 and
                           // 2 and false for 3 and 4.
                           s.Op(94, {Dst(P, 0), Src(C, 0), Src(C, 1)}, c.code);
                           // Moves 1 only into the components whose predicate is true; the others
                           // keep the 0 that an unwritten r0 reads as, so r0 shows p0 directly.
                           s.Op(1 | kPredicated, {Dst(R, 0), Src(P, 0), Src(C, 2)});
                        },
                        VS2X);
      ExpectVec(r, c.want[0], c.want[1], c.want[2], c.want[3],
                "setp code " + std::to_string(c.code));
   }
   /* A not on the predicate moves where it is false; ifc takes the same codes. */
   Vec4 r = VSResult({{0, Vec4::F(1, 2, 3, 4)}, {1, Vec4::F(2, 2, 2, 2)}, {2, Vec4::F(1, 1, 1, 1)}},
                     [](Stream &s) {
                        // Greater-than makes p0 = (false, false, true, true). Source modifier 13
                        // on the predicate inverts it, so the predicated move writes 1 into x and
                        // y only.
                        s.Op(94, {Dst(P, 0), Src(C, 0), Src(C, 1)}, 1);
                        s.Op(1 | kPredicated, {Dst(R, 0), Src(P, 0, kXYZW, 13), Src(C, 2)});
                        // Compares c0.w = 4 with c1.x = 2 under the same code 1. The branch is
                        // taken and r0.w becomes 4, which gives (1, 1, 0, 4) in all.
                        s.Op(41, {Src(C, 0, Rep(3)), Src(C, 1, Rep(0))}, 1);
                        s.Op(1, {Dst(R, 0, 0x8), Src(C, 0, Rep(3))});
                        s.Op(43, {});
                     },
                     VS2X);
   ExpectVec(r, 1, 1, 0, 4, "not p0, then ifc_gt");
}

TEST_F(SM3Trans, MovaRoundsAndMovToA0Floors)
{
   /* c[k] = k - 10 for k >= 1, so c[a0.x + 10].x reads a0.x back. */
   std::map<int32, Vec4> consts;
   // Index 0 is left out because c0 holds the input of each case. The filled range c1 to c23 lets
   // a0.x be anything from -9 to 13.
   for (int32 k = 1; k < 24; k++) {
      consts[k] = Vec4::F((float)(k - 10), 0, 0, 0);
   }
   const struct {
      uint32 version;
      uint32 opcode;
      float in;
      float want;
   } cases[] = {
      {VS20, 46, 1.7f, 2.0f}, {VS20, 46, -1.7f, -2.0f}, {VS20, 46, 0.4f, 0.0f},
      {VS11, 1, 1.7f, 1.0f},  {VS11, 1, -1.3f, -2.0f},  {VS11, 1, 0.99f, 0.0f},
   };
   // mova of 1.7 gives a0.x = 2 and reads c12.x = 2, while a vs_1_1 move of 1.7 floors to 1 and
   // reads c11.x = 1. The negative inputs separate flooring from truncation: -1.3 has to give -2,
   // not -1.
   for (const auto &c : cases) {
      consts[0] = Vec4::F(c.in, 0, 0, 0);
      Stream s(c.version);
      s.Op(c.opcode, {Dst(A, 0, 0x1), Src(C, 0, Rep(0))});
      // The token layout of a relative source differs by version: vs_2_0 needs the a0.x token
      // after it, and vs_1_1 must not have one.
      if (c.version >= VS20) {
         s.Op(1, {Dst(OT, 0), Src(C, 10) | kRelative, Src(A, 0, Rep(0))});
      } else {
         s.Op(1, {Dst(OT, 0), Src(C, 10) | kRelative});
      }
      Vec4 r = RunVS(s.End(), consts);
      EXPECT_EQ(r.f(0), c.want) << (c.opcode == 46 ? "mova " : "mov a0 ") << c.in;
   }
}

TEST_F(SM3Trans, LoopRunsCountTimesWithAL)
{
   /* c[aL + 2] adds 1, 10, 100, ...: aL 0, 1, 2 give 111; c6 counts the turns. */
   std::map<int32, Vec4> consts = {{2, Vec4::F(1, 0, 0, 0)},    {3, Vec4::F(10, 0, 0, 0)},
                                   {4, Vec4::F(100, 0, 0, 0)},  {5, Vec4::F(1000, 0, 0, 0)},
                                   {6, Vec4::F(0, 1, 0, 0)}};
   // count and start go into i0 with a step of 1. A sum of -1 marks a case in which only the turns
   // are compared.
   const struct {
      int32 count;
      int32 start;
      float sum;
      float turns;
   } cases[] = {{3, 0, 111, 3}, {0, 0, 0, 0}, {2, 1, 110, 2}, {100000, 0, -1, 255}};
   for (const auto &c : cases) {
      // Each turn adds c[aL + 2].x to r0.x and c6.y = 1 to r0.y. With count 2 and start 1, aL is 1
      // and then 2, so c3 and c4 give 10 + 100 = 110 after two turns.
      Stream s(VS20);
      s.DefI(0, c.count, c.start, 1, 0);
      s.Op(27, {Src(AL, 0), Src(I, 0)});
      s.Op(2, {Dst(R, 0, 0x1), Src(R, 0), Src(C, 2) | kRelative, Src(AL, 0, Rep(0))});
      s.Op(2, {Dst(R, 0, 0x2), Src(R, 0), Src(C, 6)});
      s.Op(29, {});
      s.Op(1, {Dst(OT, 0), Src(R, 0)});
      Vec4 r = RunVS(s.End(), consts);
      // The count of 100000 is held to 255 turns, and in those aL runs far past the constants set
      // above, so the sum has no fixed value to compare with.
      if (c.sum >= 0) {
         EXPECT_EQ(r.f(0), c.sum) << "loop (" << c.count << ", " << c.start << ", 1)";
      }
      EXPECT_EQ(r.f(1), c.turns) << "loop (" << c.count << ", " << c.start << ", 1) turns";
   }
   /* rep and nested reps count the same way; a count of 0 skips the body. */
   for (int32 count : {0, 4, 300}) {
      Stream s(VS20);
      // i0 holds the outer count and i1 an inner count of 2, so each outer turn adds 2 to r0.
      s.DefI(0, count, 0, 0, 0).Def(1, 1, 0, 0, 0).DefI(1, 2, 0, 0, 0);
      s.Op(38, {Src(I, 0)});
      s.Op(38, {Src(I, 1)});
      s.Op(2, {Dst(R, 0), Src(R, 0), Src(C, 1)});
      s.Op(39, {});
      s.Op(39, {});
      s.Op(1, {Dst(OT, 0), Src(R, 0)});
      // A count of 4 gives 8, and 300 is limited to 255 outer turns and gives 510. The inner rep
      // has to start afresh on each outer turn for the factor of 2 to hold.
      EXPECT_EQ(RunVS(s.End()).f(0), (float)(2 * std::min(count, 255))) << "rep " << count;
   }
}

TEST_F(SM3Trans, CallMakesALCurrentForTheSubroutine)
{
   std::map<int32, Vec4> consts = {{2, Vec4::F(1, 0, 0, 0)}, {3, Vec4::F(10, 0, 0, 0)}};
   Stream s(VS20);
   s.DefI(0, 2, 0, 1, 0);
   s.Op(27, {Src(AL, 0), Src(I, 0)});
   // The subroutine at l4 uses aL without a loop of its own, so the value of the calling loop has
   // to be visible inside it.
   s.Op(25, {Src(L, 4)});
   s.Op(29, {});
   s.Op(1, {Dst(OT, 0), Src(R, 0)});
   // Ends the main program. Labels may only follow this ret; MalformedStructureIsRefused checks
   // the opposite order.
   s.Op(28, {});
   s.Op(30, {Src(L, 4)});
   s.Op(2, {Dst(R, 0), Src(R, 0), Src(C, 2) | kRelative, Src(AL, 0, Rep(0))});
   s.Op(28, {});
   // The first call sees aL = 0 and adds c2.x = 1, the second sees aL = 1 and adds c3.x = 10.
   EXPECT_EQ(RunVS(s.End(), consts).f(0), 11.0f);
}

/* The pixel colour of a ps_1_x or ps_2_x+ program. */
Vec4
RunPS(const std::vector<uint32> &tokens, Evaluator **keep = nullptr, bool *discarded = nullptr,
      const std::function<void(Evaluator &)> &setup = {})
{
   std::vector<uint32> zngi = Translate(tokens);
   EXPECT_FALSE(zngi.empty()) << "the stream does not translate";
   if (zngi.empty()) {
      return Vec4();
   }
   Evaluator ev(zngi.data());
   // Inputs, constants and texture callbacks belong to the evaluator, so they are set between its
   // construction and the run. The default argument is an empty function and is skipped.
   if (setup) {
      setup(ev);
   }
   ev.Run();
   if (discarded != nullptr) {
      *discarded = ev.discarded;
   }
   UNUSED_PARAM(keep);
   // A discarded pixel has no colour, so the caller gets a default vector and has to look at the
   // discarded flag to tell the two apart.
   return ev.discarded ? Vec4() : ev.Output(ZNGI_SEM_COLOR, 0);
}

TEST_F(SM3Trans, PS1xModifiersShiftsAndClamps)
{
   const struct {
      const char *what;
      Vec4 in;
      uint32 mod;
      // The shift is a signed four-bit field: 1 doubles, 2 multiplies by 4, and 15 stands for -1
      // and halves.
      uint32 shift;
      float want[4];
   } cases[] = {
      {"_bias", Vec4::F(0.75f, 0.5f, 1.0f, 0.25f), 2, 0, {0.25f, 0, 0.5f, 0}},
      {"-_bias", Vec4::F(0.25f, 0.5f, 0, 0.1f), 3, 0, {0.25f, 0, 0.5f, 0.4f}},
      {"_bx2", Vec4::F(0.75f, 0.5f, 1.0f, 0.25f), 4, 0, {0.5f, 0, 1, 0}},
      {"-_bx2", Vec4::F(0.25f, 0.5f, 0, 1), 5, 0, {0.5f, 0, 1, 0}},
      {"1-", Vec4::F(0.75f, 0.5f, 1.0f, 0.25f), 6, 0, {0.25f, 0.5f, 0, 0.75f}},
      {"_x2", Vec4::F(0.25f, 0.5f, 0.1f, 0), 7, 0, {0.5f, 1, 0.2f, 0}},
      {"-", Vec4::F(-0.5f, -0.25f, 0.5f, 0), 1, 0, {0.5f, 0.25f, 0, 0}},
      {"mul_x2", Vec4::F(0.25f, 0.3f, 0.6f, 0.1f), 0, 1, {0.5f, 0.6f, 1, 0.2f}},
      {"mul_x4", Vec4::F(0.25f, 0.1f, 0.5f, 0.05f), 0, 2, {1, 0.4f, 1, 0.2f}},
      {"mul_d2", Vec4::F(0.25f, 0.3f, 0.6f, 1), 0, 15, {0.125f, 0.15f, 0.3f, 0.5f}},
      {"def clamps", Vec4::F(2.0f, -3.0f, 0.5f, NAN), 0, 0, {1, 0, 0.5f, 1}},
   };
   // Multiplying by c1 = 1 leaves the modified source times the shift, which reaches the colour
   // clamped to 0 to 1. For _bx2, 0.75 gives 2 * (0.75 - 0.5) = 0.5, and 0.25 gives -0.5, seen as
   // 0. For mul_x2, 0.6 gives 1.2, seen as 1. The "-" row needs a def to keep its negative values,
   // since -0.5 has to come out as 0.5.
   for (const auto &c : cases) {
      Stream s(PS11);
      s.Def(0, c.in.f(0), c.in.f(1), c.in.f(2), c.in.f(3)).Def(1, 1, 1, 1, 1);
      s.Op(5, {Dst(R, 0, 0xF, c.shift << 24), Src(C, 0, kXYZW, c.mod), Src(C, 1)});
      Vec4 r = RunPS(s.End());
      ExpectVec(r, c.want[0], c.want[1], c.want[2], c.want[3], c.what);
   }
   /* cnd takes src1 where src0 > 0.5; a shader that never writes r0 is white. */
   Stream s(PS11);
   s.Def(0, 0, 0, 0, 0.6f).Def(1, 0.25f, 0.25f, 0.25f, 0.25f).Def(2, 0.75f, 0.75f, 0.75f, 0.75f);
   s.Op(1, {Dst(R, 0), Src(C, 0)});
   // The condition r0.w = 0.6 is above 0.5, so r1 takes c1 = 0.25. The next cnd tests 0.25, fails
   // and takes its last source, r1, so 0.25 is also the final colour. Choosing c2 in the first one
   // would show as 0.75.
   s.Op(80, {Dst(R, 1), Src(R, 0, Rep(3)), Src(C, 1), Src(C, 2)});
   s.Op(80, {Dst(R, 0), Src(C, 1, Rep(3)), Src(C, 1), Src(R, 1)});
   ExpectVec(RunPS(s.End()), 0.25f, 0.25f, 0.25f, 0.25f, "cnd");
   ExpectVec(RunPS(Stream(PS11).End()), 1, 1, 1, 1, "no r0");
}

TEST_F(SM3Trans, PS1xCoissuedPairReadsBeforeItWrites)
{
   /* mul r0.rgb, c0, c1 + mov r0.a, r0.b: the move sees the old r0.b. */
   Stream s(PS11);
   s.Def(0, 0.5f, 0.5f, 0.5f, 0.5f).Def(1, 0.2f, 0.2f, 0.2f, 0.2f);
   s.Op(1, {Dst(R, 0), Src(C, 0)});
   s.Op(5, {Dst(R, 0, 0x7), Src(C, 0), Src(C, 1)});
   // The flag pairs this instruction with the mul before it. The pair reads r0.b = 0.5 for alpha
   // while the mul writes 0.5 * 0.2 = 0.1 into the colour; run one after the other, alpha would be
   // 0.1 too.
   s.Op(1 | SM3_INST_COISSUE, {Dst(R, 0, 0x8), Src(R, 0, Rep(2))});
   ExpectVec(RunPS(s.End()), 0.1f, 0.1f, 0.1f, 0.5f, "co-issue");
}

TEST_F(SM3Trans, CmpAndTexkill)
{
   Stream s(PS20);
   s.Def(0, -0.0f, -1.0f, 0.0f, 1.0f).Def(1, 0.25f, 0.25f, 0.25f, 0.25f).Def(2, 1, 1, 1, 1);
   // cmp takes the second source where the first is at or above zero and the third elsewhere. Only
   // y = -1 is below zero, so only y becomes 1.
   s.Op(88, {Dst(R, 0), Src(C, 0), Src(C, 1), Src(C, 2)});
   s.Op(1, {Dst(OC, 0), Src(R, 0)});
   ExpectVec(RunPS(s.End()), 0.25f, 1, 0.25f, 0.25f, "cmp, -0.0 is not below zero");

   const struct {
      Vec4 value;
      uint32 mask;
      bool discard;
   } kills[] = {
      {Vec4::F(1, -1, 0, 0), 0xF, true},
      {Vec4::F(1, 1, 0, -0.0f), 0xF, false},
      {Vec4::F(1, 1, 1, -1), 0xF, false},  /* w is never tested */
      {Vec4::F(1, 1, 1, -1), 0x7, false},
      {Vec4::F(1, 1, -1, 1), 0x7, true},
   };
   for (const auto &k : kills) {
      Stream p(PS20);
      p.Def(0, k.value.f(0), k.value.f(1), k.value.f(2), k.value.f(3));
      p.Op(1, {Dst(R, 0), Src(C, 0)});
      // texkill has no source: the destination token names the register to test, and its mask the
      // components. One tested component below zero is enough to discard, and -0.0 does not count
      // as below.
      p.Op(65, {Dst(R, 0, k.mask)});
      p.Op(1, {Dst(OC, 0), Src(R, 0)});
      bool discarded = false;
      RunPS(p.End(), nullptr, &discarded);
      EXPECT_EQ(discarded, k.discard) << "texkill mask " << k.mask;
   }
}

TEST_F(SM3Trans, TexbemOffsetsTheCoordinateByTheStageMatrix)
{
   /* tex t0; texbem t1, t0; mov r0, t1: stage 1 is sampled at its coordinate + M x t0.rg. */
   Stream s(PS11);
   s.Op(66, {Dst(T, 0)});
   s.Op(67, {Dst(T, 1), Src(T, 0)});
   s.Op(1, {Dst(R, 0), Src(T, 1)});
   Vec4 r = RunPS(s.End(), nullptr, nullptr, [](Evaluator &ev) {
      ev.Set(ZNGI_FILE_IN, 0, Vec4::F(0, 0, 0, 1));
      ev.Set(ZNGI_FILE_IN, 1, Vec4::F(0.1f, 0.2f, 0, 1));
      // With t0.rg = (0.5, 0.25), u becomes 0.1 + 1.0 * 0.5 + 0.25 * 0.25 = 0.6625 and v becomes
      // 0.2 + 0.5 * 0.5 + 0.5 * 0.25 = 0.575. M01 and M10 differ, so a transposed matrix would
      // give other numbers.
      ev.Set(ZNGI_FILE_CONSTSCRATCH, 0, Vec4::F(1.0f, 0.5f, 0.25f, 0.5f)); /* M00 M01 M10 M11 */
      ev.textures[0].sample = [](float, float) { return Vec4::F(0.5f, 0.25f, 0, 1); };
      // Returns the coordinate as the colour, so the shader's output shows where stage 1 was
      // sampled.
      ev.textures[1].sample = [](float u, float v) { return Vec4::F(u, v, 0, 1); };
   });
   ExpectVec(r, 0.1f + 0.5f + 0.0625f, 0.2f + 0.25f + 0.125f, 0, 1, "texbem");
}

/*
 * Malformed or out-of-range guest streams fail the translation in every
 * build; none reaches an assertion.
 */
TEST_F(SM3Trans, MalformedStructureIsRefused)
{
   // Puts b0 = true and i0 = (2, 0, 1, 0) in front of each body, so that the flow-control rows
   // have defined constants to name and are left with the one fault the row describes.
   auto vs = [](const std::function<void(Stream &)> &body, uint32 version = VS30) {
      Stream s(version);
      s.DefB(0, true).DefI(0, 2, 0, 1, 0);
      body(s);
      return s.End();
   };
   const struct {
      const char *what;
      std::vector<uint32> tokens;
   } refused[] = {
      {"else without if", vs([](Stream &s) { s.Op(42, {}); })},
      {"a second else",
       vs([](Stream &s) { s.Op(40, {Src(B, 0)}).Op(42, {}).Op(42, {}).Op(43, {}); })},
      {"else inside a rep",
       vs([](Stream &s) { s.Op(38, {Src(I, 0)}).Op(42, {}).Op(39, {}); })},
      {"endif closing a rep", vs([](Stream &s) { s.Op(38, {Src(I, 0)}).Op(43, {}); })},
      {"endrep with nothing open", vs([](Stream &s) { s.Op(39, {}); })},
      {"rep left open", vs([](Stream &s) { s.Op(38, {Src(I, 0)}); })},
      {"break outside a loop", vs([](Stream &s) { s.Op(44, {}); })},
      {"breakc outside a loop",
       vs([](Stream &s) { s.Op(45, {Src(B, 0), Src(B, 0)}, 1); })},
      {"breakp outside a loop", vs([](Stream &s) { s.Op(96, {Src(P, 0)}); })},
      {"label inside an if",
       vs([](Stream &s) {
          s.Op(28, {}).Op(40, {Src(B, 0)}).Op(30, {Src(L, 1)}).Op(28, {}).Op(43, {});
       })},
      {"ret inside an if", vs([](Stream &s) { s.Op(40, {Src(B, 0)}).Op(28, {}).Op(43, {}); })},
      {"a label before the main ret", vs([](Stream &s) { s.Op(30, {Src(L, 1)}).Op(28, {}); })},
      {"a label defined twice",
       vs([](Stream &s) {
          s.Op(25, {Src(L, 1)}).Op(28, {});
          s.Op(30, {Src(L, 1)}).Op(28, {}).Op(30, {Src(L, 1)}).Op(28, {});
       })},
      {"a call of a label never defined", vs([](Stream &s) { s.Op(25, {Src(L, 3)}); })},
      {"call of a non-label", vs([](Stream &s) { s.Op(25, {Src(C, 3)}); })},
      {"a subroutine without ret",
       vs([](Stream &s) { s.Op(25, {Src(L, 1)}).Op(28, {}).Op(30, {Src(L, 1)}); })},
      {"loop naming another register than aL",
       vs([](Stream &s) { s.Op(27, {Src(R, 0), Src(I, 0)}).Op(29, {}); })},
      {"five nested reps",
       vs([](Stream &s) {
          // Four levels of rep are the deepest nesting accepted; the same loop with 4 has to
          // translate further down.
          for (int i = 0; i < 5; i++) {
             s.Op(38, {Src(I, 0)});
          }
          for (int i = 0; i < 5; i++) {
             s.Op(39, {});
          }
       })},
      {"temporary r32", vs([](Stream &s) { s.Op(1, {Dst(R, 32), Src(R, 0)}); })},
      {"constant c256", vs([](Stream &s) { s.Op(1, {Dst(R, 0), Src(C, 256)}); })},
      {"defb b16", vs([](Stream &s) { s.DefB(16, true); })},
      {"an undeclared vs_3_0 output", vs([](Stream &s) { s.Op(1, {Dst(OT, 0), Src(R, 0)}); })},
      {"oPos in vs_3_0", vs([](Stream &s) { s.Op(1, {Dst(RAST, 0), Src(R, 0)}); })},
      {"loop in vs_1_1",
       vs([](Stream &s) { s.Op(27, {Src(AL, 0), Src(I, 0)}).Op(29, {}); }, VS11)},
      {"an opcode of the pixel stage", vs([](Stream &s) { s.Op(66, {Dst(R, 0), Src(R, 0)}); })},
      {"relative addressing of a temporary",
       vs([](Stream &s) { s.Op(1, {Dst(R, 0), Src(R, 1) | kRelative, Src(AL, 0)}); })},
      {"ps_1_4 bem naming stage 6",
       Stream(PS14).Op(89, {Dst(R, 6, 0x3), Src(R, 0), Src(R, 1)}).End()},
      {"ps_1_1 tex t6", Stream(PS11).Op(66, {Dst(T, 6)}).End()},
      {"ps_1_1 def c8", Stream(PS11).Def(8, 0, 0, 0, 0).End()},
      {"ps_1_1 rcp", Stream(PS11).Op(6, {Dst(R, 0), Src(R, 0)}).End()},
      {"ps_2_0 input v2", Stream(PS20).Dcl(0, 0, Dst(V, 2)).End()},
      {"ps_2_0 reading an undeclared t0", Stream(PS20).Op(1, {Dst(R, 0), Src(T, 0)}).End()},
      {"ps_3_0 declaring t0", Stream(PS30).Dcl(0, 0, Dst(T, 0)).End()},
      {"ps_2_x vPos", Stream(PS2X).Dcl(0, 0, Dst(MISC, 0)).End()},
      {"ps_3_0 colour output 4", Stream(PS30).Op(1, {Dst(OC, 4), Src(R, 0)}).End()},
      {"a sampler as an arithmetic source",
       Stream(PS20).DclSampler(0).Op(1, {Dst(R, 0), Src(S, 0)}).End()},
      {"a temporary as the sampler of texld",
       Stream(PS20).Op(66, {Dst(R, 0), Src(R, 1), Src(R, 2)}).End()},
      {"ps_3_0 texld of an undeclared sampler",
       Stream(PS30).Op(66, {Dst(R, 0), Src(R, 0), Src(S, 0)}).End()},
      {"truncated stream", {VS20, 0x02000001u, Dst(R, 0)}},
      {"tokens after the end", {VS20, 0xFFFFu, 0x0000u}},
   };
   // Translate signals a refusal with an empty vector. It destroys the emitter on that path too,
   // and the fixture's pool check would notice a row that left something allocated.
   for (const auto &c : refused) {
      EXPECT_TRUE(Translate(c.tokens).empty()) << c.what << " translated";
   }
   /* The same constructs well formed translate. */
   EXPECT_FALSE(Translate(vs([](Stream &s) {
                   s.Op(40, {Src(B, 0)}).Op(42, {}).Op(43, {});
                   s.Op(38, {Src(I, 0)}).Op(44, {}).Op(39, {});
                   s.Op(25, {Src(L, 1)}).Op(28, {}).Op(30, {Src(L, 1)}).Op(28, {});
                })).empty());
   EXPECT_FALSE(Translate(vs([](Stream &s) {
                   // The accepted side of the nesting limit, with the same body as the row of five
                   // reps.
                   for (int i = 0; i < 4; i++) {
                      s.Op(38, {Src(I, 0)});
                   }
                   for (int i = 0; i < 4; i++) {
                      s.Op(39, {});
                   }
                })).empty());
   Stream deep(VS30);
   // Version and defb take four words, one for the version and three for the definition, so the
   // first if token is at index 4.
   deep.DefB(0, true);
   for (int i = 0; i < 64; i++) {
      deep.Op(40, {Src(B, 0)});
   }
   for (int i = 0; i < 64; i++) {
      deep.Op(43, {});
   }
   EXPECT_FALSE(Translate(deep.End()).empty()) << "64 nested ifs";
   // Inserts one more if in front of the 64 and appends its endif, which keeps the stream balanced
   // so that only the depth can be the reason for the refusal. This works after End because End
   // returns a copy and leaves t without the end token.
   deep.t.insert(deep.t.begin() + 4, {0x01000000u | 40, Src(B, 0)});
   deep.Op(43, {});
   EXPECT_TRUE(Translate(deep.End()).empty()) << "65 nested ifs";
}

/* Streams longer than the emitter can hold are refused, not a panic. */
TEST_F(SM3Trans, LongStreamsFailInsteadOfFillingTheEmitter)
{
   Stream defs(PS20);
   for (uint32 i = 0; i < 5000; i++) {
      // The registers repeat after 256, but x = i makes each vector different, so the definitions
      // cannot share one immediate and the emitter's room runs out.
      defs.Def(i % 256, (float)i, 0.5f, 0.25f, 0.125f);
   }
   EXPECT_TRUE(Translate(defs.End()).empty()) << "5000 distinct defs";
   Stream temps(PS11);
   for (uint32 i = 0; i < 5000; i++) {
      temps.Op(1, {Dst(R, 9), Src(R, 9)}); /* r9 is no ps_1_x register: a fresh TEMP each time */
   }
   EXPECT_TRUE(Translate(temps.End()).empty()) << "5000 fresh temporaries";
   Stream fine(VS20);
   for (uint32 i = 0; i < 200; i++) {
      fine.Def(i, (float)i, 1, 2, 3);
   }
   EXPECT_FALSE(Translate(fine.End()).empty()) << "200 defs fit";
}

/* The signed formats' decoders on raw texels. */
Vec4
Decode(void (*decode)(ZNGIEmitter *, uint32, ZNGIOperand), Vec4 raw, uint32 mask)
{
   // Builds a tiny pixel program by hand: load the raw texel, decode it in place in one register,
   // move it to the colour output. The mask tells the decoder which components are wanted.
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xF);
   ZNGIOperand reg = ZNGIEmit_NewTemp(e);
   // The immediate is typed as unsigned integers so that the bits arrive unchanged. CxV8U8 takes
   // floats, and their bit patterns pass through the same way.
   ZNGIEmit_MOV(e, reg, ZNGIEmit_MakeImmOperand(e, raw.w, 4, ZNGI_IMM_UINT32, FALSE));
   decode(e, mask, reg);
   ZNGIEmit_MOV(e, out, reg);
   ZNGIEmit_END(e);
   ZNGIEmitResult result;
   ZNGIEmit_Finish(e, &result, NULL);
   // The finished program outlives its emitter: the words are still run after this and freed on
   // their own, and so is the state reference table. The fixture expects both allocations to be
   // gone by the end of the test.
   ZNGIEmit_Destroy(e);
   StateRef_FreeTable(&result.stateRefs);
   Evaluator ev(result.words);
   ev.Run();
   ZNGIEmit_FreeProgram(result.words);
   return ev.Output(ZNGI_SEM_COLOR, 0);
}

// Fills the vector's bits directly; Vec4::F would store the float patterns of the numbers, which
// the integer decoders would misread.
Vec4
Raw(uint32 x, uint32 y, uint32 z, uint32 w)
{
   Vec4 v;
   v.w[0] = x;
   v.w[1] = y;
   v.w[2] = z;
   v.w[3] = w;
   return v;
}

TEST_F(SM3Trans, SignedFormatsDecode)
{
   // U and V are signed bytes divided by 128: 0x80 is -128 and gives -1, 0x7F gives 127/128. The
   // luminance is unsigned, 0xFF giving 1, and the raw 9 in w is replaced by 1.
   ExpectVec(Decode(ShaderTrans_DecodeX8L8V8U8, Raw(0x80, 0x7F, 0xFF, 9), 0xF), -1.0f,
             127.0f / 128.0f, 1.0f, 1.0f, "X8L8V8U8");
   ExpectVec(Decode(ShaderTrans_DecodeX8L8V8U8, Raw(0, 0x81, 0, 9), 0xF), 0.0f,
             -127.0f / 128.0f, 0.0f, 1.0f, "X8L8V8U8 zero");
   // The ten-bit channels are signed and divided by 512: 0x200 is -512 and gives -1, 0x1FF gives
   // 511/512. The two-bit alpha is unsigned and divided by 3.
   ExpectVec(Decode(ShaderTrans_DecodeA2W10V10U10, Raw(0x200, 0x1FF, 0, 3), 0xF), -1.0f,
             511.0f / 512.0f, 0.0f, 1.0f, "A2W10V10U10");
   // Asking for x alone still decodes x, y and z as a group, while w is left out. The vector check
   // compares w with itself, so the untouched w is settled by the comparison of its raw bits.
   Vec4 xAlone = Decode(ShaderTrans_DecodeA2W10V10U10, Raw(0x200, 0x1FF, 0, 1), 0x1);
   ExpectVec(xAlone, -1.0f, 511.0f / 512.0f, 0.0f, xAlone.f(3), "A2W10V10U10 x alone decodes x, y, z");
   EXPECT_EQ(xAlone.w[3], 1u) << "w keeps the raw bits";
   Vec4 w1 = Decode(ShaderTrans_DecodeA2W10V10U10, Raw(0, 0, 0, 1), 0x8);
   EXPECT_NEAR(w1.f(3), 1.0f / 3.0f, 1e-7f);
   ExpectVec(Decode(ShaderTrans_DecodeCxV8U8, Vec4::F(0.6f, 0.8f, 5, 5), 0xC), 0.6f, 0.8f, 0.0f,
             1.0f, "CxV8U8 on the unit circle");
   // z is rebuilt as sqrt(1 - x*x - y*y). Here that is 1 - 0.64 - 0.64 = -0.28, which has to be
   // held at 0 before the root is taken.
   Vec4 outside = Decode(ShaderTrans_DecodeCxV8U8, Vec4::F(0.8f, 0.8f, 5, 5), 0x4);
   EXPECT_EQ(outside.f(2), 0.0f) << "CxV8U8 outside the unit circle gives 0, not NaN";
   // 1 - 0.36 = 0.64 gives z = 0.8. Only z is in the mask, so w keeps the 5 it came with; with
   // mask 0xC above it became 1.
   ExpectVec(Decode(ShaderTrans_DecodeCxV8U8, Vec4::F(0.6f, 0.0f, 5, 5), 0x4), 0.6f, 0.0f, 0.8f,
             5.0f, "CxV8U8 z");
}

/* One address-mode routine at coordinate u (v = 0.5) of a 4 x 4 texture. */
struct Addressed {
   // The two texels along each axis, as x0, y0, x1, y1. Signed, because BORDER leaves indices such
   // as -1 in place.
   int32 pair[4];
   // The share of the second texel along u and along v.
   float weight[2];
   // Nonzero where a texel of the footprint is outside: 0 is (x0, y0), 1 is (x1, y0), 3 is (x0,
   // y1) and 2 the remaining corner. Only the BORDER routine fills them.
   uint32 flags[4];
};

// Emits a program with one address routine and returns its registers through three colour outputs.
// Modes 1 to 4 are wrap, mirror, clamp and border; any other value runs border and then the
// nearest-texel choice on its result.
Addressed
Address(uint32 mode, uint32 mask, float u)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand outPair = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, 0xF);
   ZNGIOperand outWeight = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 1, 1, 0xF);
   ZNGIOperand outFlags = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 2, 2, 0xF);
   /* Registers, as the sampling code hands them over. */
   ZNGIOperand coord = ZNGIEmit_NewTemp(e), size = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, coord, ZNGIEmit_ImmFloat4(e, u, 0.5f, 0, 0));
   ZNGIEmit_MOV(e, size, ZNGIEmit_ImmFloat4(e, 4, 4, 1, 1));
   ZNGIOperand pair = ZNGIEmit_NewTemp(e), weight = ZNGIEmit_NewTemp(e);
   ZNGIOperand flags = ZNGIEmit_NewTemp(e), second = ZNGIEmit_NewTemp(e);
   switch (mode) {
   case 1:
      // Wrap takes only the two axis bits of the mask and returns the second texel in a register
      // of its own, so that index can wrap separately. The move after it packs both into the x0,
      // y0, x1, y1 layout that the other routines write themselves.
      ShaderTrans_AddressWrap(e, mask & 3u, coord, size, pair, second, weight);
      ShaderTrans_MoveXYToZW(e, mask, pair, second);
      break;
   case 2:
      ShaderTrans_AddressMirror(e, mask, coord, size, pair, weight);
      break;
   case 3:
      ShaderTrans_AddressClamp(e, mask, coord, size, pair, weight);
      break;
   case 4:
      ShaderTrans_AddressBorder(e, mask, coord, size, pair, weight, flags);
      break;
   default:
      ShaderTrans_AddressBorder(e, mask, coord, size, pair, weight, flags);
      ShaderTrans_PickNearestTexel(e, pair, weight);
      break;
   }
   ZNGIEmit_MOV(e, outPair, pair);
   ZNGIEmit_MOV(e, outWeight, weight);
   ZNGIEmit_MOV(e, outFlags, flags);
   ZNGIEmit_END(e);
   ZNGIEmitResult result;
   ZNGIEmit_Finish(e, &result, NULL);
   ZNGIEmit_Destroy(e);
   StateRef_FreeTable(&result.stateRefs);
   Evaluator ev(result.words);
   ev.Run();
   ZNGIEmit_FreeProgram(result.words);
   Addressed a;
   Vec4 p = ev.Output(ZNGI_SEM_COLOR, 0), w = ev.Output(ZNGI_SEM_COLOR, 1);
   Vec4 f = ev.Output(ZNGI_SEM_COLOR, 2);
   for (uint32 c = 0; c < 4; c++) {
      a.pair[c] = (int32)p.w[c];
      a.flags[c] = f.w[c];
   }
   a.weight[0] = w.f(0);
   a.weight[1] = w.f(1);
   return a;
}

/* u whose first texel index along a 4-texel axis is i (weight 0.25). */
float
UForIndex(int32 i)
{
   // Texel centres lie at half positions, so the first index is floor(4u - 0.5). For i = -1, u is
   // -0.0625 and 4u - 0.5 is -0.75, which floors to -1 with a weight of 0.25. Staying a quarter
   // away from the boundary keeps rounding from changing the index.
   return ((float)i + 0.75f) / 4.0f;
}

TEST_F(SM3Trans, AddressModesPickTheTexelsOfDirect3D)
{
   /* WRAP: -1, 4 and 5 become 3, 0 and 1. */
   for (auto c : {std::pair<int32, int32>{-1, 3}, {4, 0}, {5, 1}, {2, 2}}) {
      Addressed a = Address(1, 0xF, UForIndex(c.first));
      EXPECT_EQ(a.pair[0], c.second) << "wrap " << c.first;
      // The second texel wraps on its own: after texel 3 comes 0, not 4.
      EXPECT_EQ(a.pair[2], (c.second + 1) % 4) << "wrap " << c.first << " second";
   }
   /* MIRROR: 0, 3, 4, 7, 8, -1, -5 map to 0, 3, 3, 0, 0, 0, 3. */
   const int32 mirror[][2] = {{0, 0}, {3, 3}, {4, 3}, {7, 0}, {8, 0}, {-1, 0}, {-5, 3}};
   // The pattern repeats every 8 texels. Index 4 is the reflection of 3, 7 that of 0, and 8 starts
   // again at 0; below zero, -1 reflects to 0 and -5 to 4, which is texel 3.
   for (const auto &c : mirror) {
      EXPECT_EQ(Address(2, 0xF, UForIndex(c[0])).pair[0], c[1]) << "mirror " << c[0];
   }
   /* CLAMP. */
   const struct {
      float u;
      int32 first, second;
      float weight;
   } clamp[] = {{0.0f, 0, 0, 0.5f},  {-3.0f, 0, 0, 0.5f}, {1.0f, 3, 3, 0.5f},
                {7.5f, 3, 3, 0.5f},  {0.1f, 0, 0, 0.9f},  {0.95f, 3, 3, 0.3f}};
   // The coordinate is clamped before the weight is taken: -3 becomes 0, and 0 * 4 - 0.5 = -0.5
   // has the fraction 0.5. The indices are clamped after that, so 0.1 gives -0.1, weight 0.9 and
   // both texels 0, and 0.95 gives 3.3, weight 0.3 and both texels 3.
   for (const auto &c : clamp) {
      Addressed a = Address(3, 0xF, c.u);
      EXPECT_EQ(a.pair[0], c.first) << "clamp " << c.u;
      EXPECT_EQ(a.pair[2], c.second) << "clamp " << c.u;
      EXPECT_NEAR(a.weight[0], c.weight, 1e-5f) << "clamp " << c.u;
   }
   /* BORDER: the indices stay, the texels outside are flagged. */
   Addressed left = Address(4, 0xF, 0.0f);
   EXPECT_EQ(left.pair[0], -1);
   EXPECT_EQ(left.pair[2], 0);
   // At u = 0 the columns are -1 and 0, while v = 0.5 gives rows 1 and 2, both inside. Only the
   // two corners in column x0 are therefore outside.
   EXPECT_NE(left.flags[0], 0u) << "texel (x0, y0) outside";
   EXPECT_NE(left.flags[3], 0u) << "texel (x0, y1) outside";
   EXPECT_EQ(left.flags[1], 0u);
   EXPECT_EQ(left.flags[2], 0u);
   // The mirror case: u = 1 gives 3.5, so columns 3 and 4, and now the x1 column is outside.
   Addressed right = Address(4, 0xF, 1.0f);
   EXPECT_EQ(right.pair[0], 3);
   EXPECT_EQ(right.pair[2], 4);
   EXPECT_EQ(right.flags[0], 0u);
   EXPECT_NE(right.flags[1], 0u) << "texel (x1, y0) outside";
   /* u alone (mask 5) leaves y and w of the pair and y of the weight alone. */
   for (uint32 mode : {2u, 3u, 4u}) {
      // With v processed as well, its indices would be 1 and 2 and its weight 0.5, so the zeros
      // show that those components were not written.
      Addressed a = Address(mode, 0x5, 0.4f);
      EXPECT_EQ(a.pair[1], 0) << "mode " << mode;
      EXPECT_EQ(a.pair[3], 0) << "mode " << mode;
      EXPECT_EQ(a.weight[1], 0.0f) << "mode " << mode;
   }
   /* Nearest: a weight of 0.5 takes the second texel, 0.49 keeps the first. */
   EXPECT_EQ(Address(5, 0xF, 0.5f).pair[0], 2);
   // The coordinate works out to 1.49 texels, a weight just under one half, so the first index, 1,
   // is kept. At u = 0.5 above it is exactly 1.5 and the second index, 2, is taken.
   EXPECT_EQ(Address(5, 0xF, (1.49f + 0.5f) / 4.0f).pair[0], 1);
}

TEST_F(SM3Trans, UnpackedTextureTakesTheBorderColourOutside)
{
   /* Linear filters, U border, V wrap, X8L8V8U8 unpacked; border 0x80FF0000. */
   uint64 record = 0x2u | (0x2u << 3) | (4u << 6) | (1u << 9) | (1u << 12) |
                   SHADERTRANS_SAMPLER_UNPACK | ((uint64)SVGA3D_X8L8V8U8 << 18) |
                   ((uint64)0x80FF0000u << 32);
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xF);
   ZNGIOperand coord = ZNGIEmit_NewTemp(e);
   // u = 0 puts the footprint on columns -1 and 0 with equal weights. The border colour 0x80FF0000
   // reads as (1, 0, 0, 128/255) and the inside texel decodes to (-1, -1, 1, 1), so the averages
   // are 0, -0.5, 0.5 and (128/255 + 1)/2.
   ZNGIEmit_MOV(e, coord, ZNGIEmit_ImmFloat4(e, 0.0f, 0.5f, 0, 1));
   ZNGIOperand src[2] = {coord, ZNGIEmit_DeclareSamplerEx(e, 0, 0)};
   StateFFPSamplerKey sampler;
   // The key is filled from the packed record so that the test fixes its bits: the sampler state
   // is in the low half and the border colour in the upper 32 bits. The key must not be larger
   // than the record, since the copy reads sizeof sampler bytes from it.
   memcpy(&sampler, &record, sizeof sampler);
   ShaderTrans_SampleTexture(e, SM3OP_TEX, 0, ZNGI_RESDIM_2D, FALSE, &sampler, out, src);
   ZNGIEmit_END(e);
   ZNGIEmitResult result;
   ZNGIEmit_Finish(e, &result, NULL);
   ZNGIEmit_Destroy(e);
   StateRef_FreeTable(&result.stateRefs);
   Evaluator ev(result.words);
   ev.textures[0].width = ev.textures[0].height = 4;
   // Supplies raw integer texels, because the decoding is part of what the translator emits. The
   // outside value differs from both the border and the inside texel, so it would shift the
   // average if it were used.
   ev.textures[0].texel = [](int32 x, int32 y) {
      EXPECT_TRUE(y >= 0 && y < 4) << "v wraps: " << y;
      /* Inside (-1, -1, 1, 1); what is fetched outside must not count. */
      return x >= 0 && x < 4 ? Raw(0x80, 0x80, 0xFF, 0) : Raw(0x7F, 0x7F, 0, 0);
   };
   ev.Run();
   ZNGIEmit_FreeProgram(result.words);
   /* Half the footprint is outside on u: the average of border and texel. */
   ExpectVec(ev.Output(ZNGI_SEM_COLOR, 0), 0.0f, -0.5f, 0.5f, (128.0f / 255.0f + 1.0f) / 2.0f,
             "border");
}

TEST_F(SM3Trans, VertexSemanticScan)
{
   /* vs_1_1 writing oPos, oD1 and oT3, then with the point size added. */
   Stream s(VS11);
   s.Op(1, {Dst(RAST, 0), Src(V, 0)});
   s.Op(1, {Dst(ATTR, 1), Src(V, 0)});
   s.Op(1, {Dst(OT, 3), Src(V, 0)});
   std::vector<uint32> t = s.End();
   SM3SemanticLayout out[15], in[16];
   // Old vertex shaders have no output declarations, so the scan gives their outputs fixed slots:
   // oPos 0, the colours from 1 and the texture coordinates from 3. That puts oD1 in slot 2 and
   // oT3 in slot 6.
   ASSERT_TRUE(ShaderTrans_ScanVSSemantics((uint32)t.size(), t.data(), FALSE, out, in));
   EXPECT_EQ(out[0].usage, 0u);
   EXPECT_EQ(out[2].usage, 10u);
   EXPECT_EQ(out[2].usageIndex, 1);
   EXPECT_EQ(out[6].usage, 5u);
   EXPECT_EQ(out[6].usageIndex, 3);
   // oD0 is not written, so its slot stays free; the point size added by the next scan goes there.
   EXPECT_EQ(out[1].usage, SM3_USAGE_NONE);
   ASSERT_TRUE(ShaderTrans_ScanVSSemantics((uint32)t.size(), t.data(), TRUE, out, in));
   EXPECT_EQ(out[1].usage, 4u) << "the point size takes the first free slot";
   /* Two declarations on o4 are refused. */
   Stream d(VS30);
   // The usage indices differ, so it is the shared register that makes the scan fail and not a
   // repeated semantic.
   d.Dcl(5, 0, Dst(OT, 4)).Dcl(5, 1, Dst(OT, 4));
   t = d.End();
   EXPECT_FALSE(ShaderTrans_ScanVSSemantics((uint32)t.size(), t.data(), FALSE, out, in));
}

#ifdef QEL_DEBUG
TEST_F(SM3Trans, TextDump)
{
   Stream s(PS20);
   s.Dcl(0, 0, Dst(T, 0, 0x3)).DclSampler(0);
   s.Op(66, {Dst(R, 0), Src(T, 0), Src(S, 0)});
   s.Op(1, {Dst(OC, 0), Src(R, 0)});
   std::vector<uint32> t = s.End();
   // The text is allocated for the caller, who releases it with free.
   char *text = ShaderDump_DumpSM3(t.data(), (uint32)t.size());
   EXPECT_STREQ(text, "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmov oC0, r0\nend\n");
   free(text);

   Stream v(VS11);
   // Bit 20 of the destination prints as _sat, mask 0x3 as .xy, source modifier 1 as the minus
   // sign and a replicated selector 3 as .w. Full masks and plain swizzles print nothing.
   v.Op(1, {Dst(R, 0, 0x3, 1u << 20), Src(C, 3, Rep(3), 1)});
   v.Op(1, {Dst(R, 0), Src(C, 5) | kRelative});
   t = v.End();
   text = ShaderDump_DumpSM3(t.data(), (uint32)t.size());
   EXPECT_STREQ(text, "vs_1_1\nmov_sat r0.xy, -c3.w\nmov r0, c[a0.x+5]\nend\n");
   free(text);
}
#endif

TEST_F(SM3Trans, KnownShaderTablesAreEmpty)
{
   std::vector<uint32> t = Stream(PS20).End();
   EXPECT_EQ(ShaderDump_LookupKnownShader(t.data(), (uint32)t.size(), TRUE), 0u);
   EXPECT_EQ(ShaderDump_LookupKnownShader(t.data(), (uint32)t.size(), FALSE), 0u);
}

}  // namespace

namespace {

/* The fixed-function key as the translators read it. */
class SM3TransKeyed : public PoolTest {
protected:
   // Value-initialised for each test, so a test sets only the fields it depends on. They take
   // effect only through the Translate overload that receives them.
   StateFFPVertexKey vk = {};
   StateFFPPixelKey pk = {};
   Shim3DCaps caps = {};
};

TEST_F(SM3TransKeyed, PS3InputsSitAtTheLayoutsRegisters)
{
   caps.semanticLinkage = 1;
   pk.sm3LayoutInUse = 1;
   // 0xFF marks an input without a register. Entries 0 and 1 then place v0 at input 3 and v1 at
   // input 5; v2 and the position entry stay unconnected.
   memset(pk.sm3InputLayout, 0xFF, sizeof pk.sm3InputLayout);
   pk.sm3InputLayout[0] = 3;
   pk.sm3InputLayout[1] = 5;
   pk.sm3InputLayout[12] = 1;
   /* v0 and v1 linked, v2 not; v[aL] walks the linked ones; vPos has no position. */
   Stream s(PS30);
   s.Dcl(5, 0, Dst(V, 0)).Dcl(5, 1, Dst(V, 1)).Dcl(5, 2, Dst(V, 2)).Dcl(0, 0, Dst(MISC, 0));
   s.DefI(0, 2, 0, 1, 0);
   s.Op(1, {Dst(R, 1), Src(V, 2)});
   s.Op(27, {Src(AL, 0), Src(I, 0)});
   // aL steps through v0 and v1, but these sit at inputs 3 and 5, so the index cannot simply be
   // added to a hardware register number. The two turns sum to (11, 22, 33, 44), and the unlinked
   // v2 adds 1 to w.
   s.Op(2, {Dst(R, 0), Src(R, 0), Src(V, 0) | kRelative, Src(AL, 0, Rep(0))});
   s.Op(29, {});
   s.Op(2, {Dst(R, 0), Src(R, 0), Src(R, 1)});
   s.Op(2, {Dst(R, 0), Src(R, 0), Src(MISC, 0)});
   s.Op(1, {Dst(OC, 0), Src(R, 0)});
   std::vector<uint32> zngi = Translate(s.End(), vk, pk, caps);
   ASSERT_FALSE(zngi.empty());
   Evaluator ev(zngi.data());
   ev.Set(ZNGI_FILE_IN, 3, Vec4::F(1, 2, 3, 4));
   ev.Set(ZNGI_FILE_IN, 5, Vec4::F(10, 20, 30, 40));
   ev.Run();
   /* v0 + v1 + (0, 0, 0, 1), and the unconnected position adds nothing. */
   ExpectVec(ev.Output(ZNGI_SEM_COLOR, 0), 11, 22, 33, 45, "linked inputs");
}

/* Two registers of one semantic are one input or output, whatever the options. */
TEST_F(SM3TransKeyed, ASemanticDeclaredTwiceIsOneRegister)
{
   Stream ps(PS30);
   ps.Dcl(5, 0, Dst(V, 0)).Dcl(5, 0, Dst(V, 1, 0xF, SM3_DST_CENTROID));
   // Reads both registers, so each of the two declarations has to resolve to the shared input,
   // although only the second asks for centroid sampling.
   ps.Op(2, {Dst(OC, 0), Src(V, 0), Src(V, 1)});
   std::vector<uint32> words = ps.End();
   EXPECT_FALSE(Translate(words).empty());
   Stream vs(VS30);
   vs.Dcl(0, 0, Dst(OT, 0)).Dcl(5, 0, Dst(OT, 1)).Dcl(5, 0, Dst(OT, 2));
   vs.Op(1, {Dst(OT, 0), Src(C, 0)}).Op(1, {Dst(OT, 1), Src(C, 0)}).Op(1, {Dst(OT, 2), Src(C, 0)});
   words = vs.End();
   // Both settings of the linkage option are tried because the rule has to hold for either way of
   // assigning registers.
   for (uint8 linkage : {0, 1}) {
      caps.semanticLinkage = linkage;
      EXPECT_FALSE(Translate(words, vk, pk, caps).empty()) << "linkage " << (int)linkage;
   }
}

/* Guest declarations with no meaning in their stage stay unconnected. */
TEST_F(SM3TransKeyed, RegistersWithoutAStageMeaningStayUnconnected)
{
   /* A point-size input reads (0, 0, 0, 1); a sample output and a second position go nowhere. */
   Stream ps(PS30);
   ps.Dcl(4, 0, Dst(V, 0)).Op(1, {Dst(OC, 0), Src(V, 0)});
   std::vector<uint32> zngi = Translate(ps.End());
   ASSERT_FALSE(zngi.empty());
   Evaluator ev(zngi.data());
   ev.Run();
   ExpectVec(ev.Output(ZNGI_SEM_COLOR, 0), 0, 0, 0, 1, "point-size input");
   Stream vs(VS30);
   vs.Dcl(0, 0, Dst(OT, 0)).Dcl(13, 0, Dst(OT, 1)).Dcl(0, 1, Dst(OT, 2));
   vs.Op(1, {Dst(OT, 1), Src(C, 0)}).Op(1, {Dst(OT, 2), Src(C, 0)});
   EXPECT_FALSE(Translate(vs.End()).empty());
   /* Depth written twice in ps_1_x is one depth output. */
   Stream depth(PS14);
   depth.Op(87, {Dst(R, 5)}).Op(87, {Dst(R, 5)});
   EXPECT_FALSE(Translate(depth.End()).empty());
}

/* Whatever filters, address modes and loads the guest combines with an unpacked format. */
TEST_F(SM3TransKeyed, UnpackedSamplersTakeAnyGuestState)
{
   caps.semanticLinkage = 1;
   for (uint32 dimCode : {1u, 2u, 3u}) {
      for (uint32 filters : {0x00u, 0x1Bu, 0x3Fu, 0x0Au}) {
         for (uint32 modes : {0x000u, 0x16Du, 0xFFFu, 0x924u}) {
            StateFFPPixelKey key = {};
            key.samplerDims = dimCode;
            // The record packs three-bit fields: two filters from bit 0 and the address modes from
            // bit 6. The lists above include all-ones patterns, and the translator has to accept
            // those as well.
            uint64 r = filters | ((uint64)modes << 6) | SHADERTRANS_SAMPLER_UNPACK |
                       ((uint64)SVGA3D_CxV8U8 << 18) | (0x80FF0000ull << 32);
            memcpy(&key.samplers[0], &r, sizeof r);
            // The variant goes into the control field of texld: 0 is the plain lookup, 1 the
            // projected one and 2 the one with a level bias.
            for (uint32 variant : {0u, 1u, 2u}) {
               Stream s(PS20);
               s.Dcl(0, 0, Dst(T, 0)).DclSampler(0);
               s.Op(66, {Dst(R, 0), Src(T, 0), Src(S, 0)}, variant);
               s.Op(1, {Dst(OC, 0), Src(R, 0)});
               EXPECT_FALSE(Translate(s.End(), vk, key, caps).empty())
                  << "dim " << dimCode << " filters " << filters << " modes " << modes;
            }
         }
      }
   }
}

/* A guest fog input and vertex fog behind the shader read one FOG input. */
TEST_F(SM3TransKeyed, GuestFogInputMeetsTheFogBlend)
{
   caps.semanticLinkage = 1;
   // Vertex fog makes the translator read the fog factor itself, while the shader below declares
   // the same semantic as v0 with centroid sampling. Both uses have to end up on one input
   // declaration.
   vk.fogEnable = 1;
   pk.sm3LayoutInUse = 1;
   memset(pk.sm3InputLayout, 0xFF, sizeof pk.sm3InputLayout);
   pk.sm3InputLayout[0] = 4;
   pk.sm3InputLayout[12] = 0;
   Stream s(PS30);
   s.Dcl(11, 0, Dst(V, 0, 0xF, SM3_DST_CENTROID)).Op(1, {Dst(OC, 0), Src(V, 0)});
   EXPECT_FALSE(Translate(s.End(), vk, pk, caps).empty());
}

TEST_F(SM3TransKeyed, IndexedInputsReadTheDeclaredInputs)
{
   /* v[aL] over v0 (fed), v1 (fed) and v2 (not fed, (0, 0, 0, 1)), in a vertex and a pixel shader. */
   vk.vsInputsSupplied = 0x3;
   for (uint32 version : {VS30, PS30}) {
      Stream s(version);
      uint32 out = version == VS30 ? OT : OC;
      s.Dcl(5, 0, Dst(V, 0)).Dcl(5, 1, Dst(V, 1)).Dcl(5, 2, Dst(V, 2));
      // A vs_3_0 output must be declared before it is written, or the stream is refused.
      if (version == VS30) {
         s.Dcl(5, 0, Dst(OT, 0));
      }
      s.DefI(0, 3, 0, 1, 0);
      s.Op(27, {Src(AL, 0), Src(I, 0)});
      s.Op(2, {Dst(R, 0), Src(R, 0), Src(V, 0) | kRelative, Src(AL, 0, Rep(0))});
      s.Op(29, {});
      s.Op(1, {Dst(out, 0), Src(R, 0)});
      std::vector<uint32> zngi = Translate(s.End(), vk, pk, caps);
      ASSERT_FALSE(zngi.empty()) << std::hex << version;
      Evaluator ev(zngi.data());
      ev.Set(ZNGI_FILE_IN, 0, Vec4::F(1, 2, 3, 4));
      ev.Set(ZNGI_FILE_IN, 1, Vec4::F(10, 20, 30, 40));
      // Fed to the evaluator in both passes. The vertex shader has to ignore it, because bit 2 of
      // vsInputsSupplied is clear, and reads (0, 0, 0, 1) instead: w is 4 + 40 + 1 = 45. The pixel
      // shader does not look at that mask and adds it, giving 444.
      ev.Set(ZNGI_FILE_IN, 2, Vec4::F(100, 200, 300, 400));
      ev.Run();
      Vec4 r = ev.Output(version == VS30 ? ZNGI_SEM_GENERIC : ZNGI_SEM_COLOR, 0);
      if (version == VS30) {
         ExpectVec(r, 11, 22, 33, 45, "vertex v[aL]");
      } else {
         ExpectVec(r, 111, 222, 333, 444, "pixel v[aL]");
      }
   }
}

TEST_F(SM3TransKeyed, VertexInputsFollowTheDeclarationAndConvert)
{
   // One stream element feeds the shader, matched to v0 by its usage, NORMAL 0. The TEXCOORD 0 of
   // v1 has no element and has to read the default.
   vk.vsInputsSupplied = 0x1;
   vk.elementCount = 1;
   vk.elements[0].usage = 3; /* NORMAL 0 */
   vk.elements[0].conversion = STATEFFPKEY_CONVERT_UNSIGNED;
   caps.convertIntegerInputs = 1;
   Stream s(VS20);
   s.Dcl(3, 0, Dst(V, 0)).Dcl(5, 0, Dst(V, 1));
   s.Op(1, {Dst(OT, 0), Src(V, 0)});
   s.Op(1, {Dst(OT, 1), Src(V, 1)});
   std::vector<uint32> zngi = Translate(s.End(), vk, pk, caps);
   ASSERT_FALSE(zngi.empty());
   Evaluator ev(zngi.data());
   Vec4 ints;
   for (uint32 c = 0; c < 4; c++) {
      // Stores the integers 1 to 4 as bits. Without the emitted conversion they would be read as
      // tiny denormal floats and not as 1 to 4.
      ints.w[c] = c + 1;
   }
   ev.Set(ZNGI_FILE_IN, 0, ints);
   ev.Run();
   ExpectVec(ev.Output(ZNGI_SEM_GENERIC, 0), 1, 2, 3, 4, "unsigned input converted");
   ExpectVec(ev.Output(ZNGI_SEM_GENERIC, 1), 0, 0, 0, 1, "an input the declaration does not feed");
}

TEST_F(SM3TransKeyed, PointSizeIsClampedToTheRenderStateRange)
{
   Stream s(VS11);
   s.Def(0, 100, 0, 0, 0);
   s.Op(1, {Dst(RAST, 2, 0x1), Src(C, 0, Rep(0))});
   std::vector<uint32> zngi = Translate(s.End(), vk, pk, caps);
   ASSERT_FALSE(zngi.empty());
   Evaluator ev(zngi.data());
   // Supplies the range at run time through the scratch constant, minimum in x and maximum in y;
   // the shader's 100 is above 64 and comes out as 64.
   ev.Set(ZNGI_FILE_CONSTSCRATCH, 0, Vec4::F(1, 64, 0, 0)); /* the minimum and maximum */
   ev.Run();
   EXPECT_EQ(ev.Output(ZNGI_SEM_PSIZE, 0).f(0), 64.0f);
}

TEST(SM3Link, MapsLinkVertexOutputsToPixelInputs)
{
   auto layout = [](std::initializer_list<std::pair<uint32, uint32>> entries) {
      // Builds a vertex output layout in which the position in the list is the register number;
      // registers past the list stay unused.
      std::vector<SM3SemanticLayout> l(15);
      for (SM3SemanticLayout &e : l) {
         e.usage = STATEFFPKEY_USAGE_UNUSED;
      }
      uint32 reg = 0;
      for (const auto &e : entries) {
         l[reg].usage = e.first;
         l[reg].usageIndex = (uint8)e.second;
         reg++;
      }
      return l;
   };
   auto hex = [](const uint8 *m, uint32 n) {
      std::string out;
      char b[4];
      for (uint32 i = 0; i < n; i++) {
         snprintf(b, sizeof b, "%02X ", m[i]);
         out += b;
      }
      return out;
   };
   uint8 sm2[10];
   // Only COLOR 1 in register 4 and TEXCOORD 3 in registers 7 and 8 have a place in the map. Its
   // first two entries are the colours and the rest the texture coordinates, so 04 goes to entry 1
   // and 07 to entry 2 + 3 = 5. The others stay FF.
   std::vector<SM3SemanticLayout> vs = layout({{14, 0}, {14, 0}, {14, 0}, {14, 0}, {10, 1},
                                               {14, 0}, {14, 0}, {5, 3}, {5, 3}});
   ShaderLink_SM2MapFromVS(vs.data(), sm2);
   EXPECT_EQ(hex(sm2, 10), "FF 04 FF FF FF 07 FF FF FF FF ") << "the lower register wins";

   SM3PSInputScan scan = {};
   for (SM3SemanticLayout &e : scan.inputs) {
      e.usage = STATEFFPKEY_USAGE_UNUSED;
   }
   uint8 map[13];
   /* TEXCOORD 2 and 5 unmatched: the first gets the lowest free register. */
   scan.inputs[0] = {5, 2, {}};
   scan.inputs[1] = {5, 5, {}};
   std::vector<SM3SemanticLayout> pos = layout({{0, 0}});
   // The vertex shader offers neither coordinate. Entry 0 becomes 00 and entry 1 stays FF, so only
   // one unmatched input is given a register.
   ShaderLink_PS3InputRegLayoutForVS(&scan, pos.data(), map);
   EXPECT_EQ(hex(map, 13), "00 FF FF FF FF FF FF FF FF FF FF FF 00 ");
   /* A position input and vPos without a POSITION 0 output stay unconnected. */
   scan.inputs[0] = {0, 0, {}};
   scan.inputs[1] = {9, 0, {}};
   scan.usesPosition = 1;
   std::vector<SM3SemanticLayout> none = layout({{10, 0}});
   ShaderLink_PS3InputRegLayoutForVS(&scan, none.data(), map);
   EXPECT_EQ(hex(map, 13), "FF FF FF FF FF FF FF FF FF FF FF FF 00 ");
   /* Against the fixed-function outputs: vPos takes 0, COLOR 1 2, the face 1. */
   scan = {};
   // After the reset a zero usage would read as POSITION, so each entry has to be marked unused
   // again before the real input is set.
   for (SM3SemanticLayout &e : scan.inputs) {
      e.usage = STATEFFPKEY_USAGE_UNUSED;
   }
   scan.inputs[0] = {10, 1, {}};
   scan.usesPosition = scan.usesFace = 1;
   // The expected map has COLOR 1 in entry 0 as 02, the face in entry 10 as 01 and the position in
   // entry 11 as 00.
   ShaderLink_PS3InputRegLayoutForFFP(&scan, map);
   EXPECT_EQ(hex(map, 13), "02 FF FF FF FF FF FF FF FF FF 01 00 00 ");
   scan.usesPosition = 0;
   ShaderLink_PS3InputRegLayoutForFFP(&scan, map);
   EXPECT_EQ(map[10], 0) << "without vPos the face takes register 0";
}

}  // namespace
