// The vote's lanes, eight windows at a time in 256-bit registers. This file
// alone is compiled for AVX2; it runs only where the processor has it.
#include <immintrin.h>

#include "VoteLanes.h"

namespace MOLBRIC {
namespace {

struct Avx2Lanes {
  using F = __m256;
  using I = __m256i;
  static constexpr int N = 8;
  // Two windows of a register or fewer go to the queues of halves.
  static constexpr int kDenseAbove = 2;
  static I load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static __m128i halfCornerSum(const uint32_t* at, const int32_t* corner) {
    auto load = [at](int32_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset)); };
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(load(corner[3]), load(corner[2])), load(corner[1])),
                         load(corner[0]));
  }
  static I halvesCornerSum(const uint32_t* low, const uint32_t* high, const int32_t* corner) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(halfCornerSum(low, corner)), halfCornerSum(high, corner), 1);
  }
  static F loadFloatHalves(const float* low, const float* high) { return _mm256_loadu2_m128(high, low); }
  static I isub(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I iadd(I a, I b) { return _mm256_add_epi32(a, b); }
  static F toFloat(I a) { return _mm256_cvtepi32_ps(a); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F set(float v) { return _mm256_set1_ps(v); }
  static F zero() { return _mm256_setzero_ps(); }
  static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static F select(F mask, F ifTrue, F ifFalse) { return _mm256_blendv_ps(ifFalse, ifTrue, mask); }
  static unsigned bits(F mask) { return static_cast<unsigned>(_mm256_movemask_ps(mask)); }
  static void store(float* out, F v) { _mm256_store_ps(out, v); }

  // Four windows' normalisers in double precision, as normaliserOf computes them.
  static __m128 normaliserHalf(__m128i sums, __m128i squares, __m256d area, __m256d inverseArea) {
    const __m256d s = _mm256_cvtepi32_pd(sums), q = _mm256_cvtepi32_pd(squares);
    const __m256d d = _mm256_sub_pd(_mm256_mul_pd(area, q), _mm256_mul_pd(s, s));
    const __m256d w = _mm256_mul_pd(_mm256_sqrt_pd(d), inverseArea);
    const __m256d positive = _mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_GT_OQ);
    return _mm256_cvtpd_ps(_mm256_blendv_pd(_mm256_set1_pd(1.0), w, positive));
  }
  static F normaliser(const VoteLevelJob& job, int base) {
    const int32_t* o = job.windowCorners;
    const uint32_t* a = job.sums + base;
    const uint32_t* b = job.squares + base;
    const I s = laneCornerSum<Avx2Lanes>(a, o);
    const I q = laneCornerSum<Avx2Lanes>(b, o);
    const __m256d area = _mm256_set1_pd(job.area), inverse = _mm256_set1_pd(job.inverseArea);
    const __m128 low = normaliserHalf(_mm256_castsi256_si128(s), _mm256_castsi256_si128(q), area, inverse);
    const __m128 high = normaliserHalf(_mm256_extracti128_si256(s, 1), _mm256_extracti128_si256(q, 1), area, inverse);
    return _mm256_set_m128(high, low);
  }
};

}  // namespace

int judgeRowAvx2(const VoteLevelJob& job, int rowBase, int* accepted) {
  return judgeRowInLanes<Avx2Lanes>(job, rowBase, accepted);
}

}  // namespace MOLBRIC
