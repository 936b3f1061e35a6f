// The vote's lanes, four windows at a time in the 128-bit registers that
// every x86-64 processor has.
#include <emmintrin.h>

#include "VoteLanes.h"

namespace MOLBRIC {
namespace {

struct Sse2Lanes {
  using F = __m128;
  using I = __m128i;
  static constexpr int N = 4;
  static constexpr int kDenseAbove = 2;
  static I load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static I loadHalves(const void* low, const void* high) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(static_cast<const __m128i*>(low)),
                              _mm_loadl_epi64(static_cast<const __m128i*>(high)));
  }
  static I halvesCornerSum(const uint32_t* low, const uint32_t* high, const int32_t* corner) {
    auto load = [&](int32_t offset) { return loadHalves(low + offset, high + offset); };
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load(corner[3]), load(corner[2])), load(corner[1])), load(corner[0]));
  }
  static F loadFloatHalves(const float* low, const float* high) { return _mm_castsi128_ps(loadHalves(low, high)); }
  static I isub(I a, I b) { return _mm_sub_epi32(a, b); }
  static I iadd(I a, I b) { return _mm_add_epi32(a, b); }
  static F toFloat(I a) { return _mm_cvtepi32_ps(a); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F set(float v) { return _mm_set1_ps(v); }
  static F zero() { return _mm_setzero_ps(); }
  static F less(F a, F b) { return _mm_cmplt_ps(a, b); }
  static F select(F mask, F ifTrue, F ifFalse) { return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse)); }
  static unsigned bits(F mask) { return static_cast<unsigned>(_mm_movemask_ps(mask)); }
  static void store(float* out, F v) { _mm_store_ps(out, v); }

  // Two windows' normalisers in double precision, as normaliserOf computes them.
  static __m128 normaliserHalf(__m128i sums, __m128i squares, __m128d area, __m128d inverseArea) {
    const __m128d s = _mm_cvtepi32_pd(sums), q = _mm_cvtepi32_pd(squares);
    const __m128d d = _mm_sub_pd(_mm_mul_pd(area, q), _mm_mul_pd(s, s));
    const __m128d w = _mm_mul_pd(_mm_sqrt_pd(d), inverseArea);
    const __m128d positive = _mm_cmpgt_pd(d, _mm_setzero_pd());
    return _mm_cvtpd_ps(_mm_or_pd(_mm_and_pd(positive, w), _mm_andnot_pd(positive, _mm_set1_pd(1.0))));
  }
  static F normaliser(const VoteLevelJob& job, int base) {
    const int32_t* o = job.windowCorners;
    const uint32_t* a = job.sums + base;
    const uint32_t* b = job.squares + base;
    const I s = laneCornerSum<Sse2Lanes>(a, o);
    const I q = laneCornerSum<Sse2Lanes>(b, o);
    const __m128d area = _mm_set1_pd(job.area), inverse = _mm_set1_pd(job.inverseArea);
    const __m128 low = normaliserHalf(s, q, area, inverse);
    const __m128 high = normaliserHalf(_mm_shuffle_epi32(s, 0xEE), _mm_shuffle_epi32(q, 0xEE), area, inverse);
    return _mm_movelh_ps(low, high);
  }
};

}  // namespace

int judgeRowSse2(const VoteLevelJob& job, int rowBase, int* accepted) {
  return judgeRowInLanes<Sse2Lanes>(job, rowBase, accepted);
}

}  // namespace MOLBRIC
