// The vote's lanes, sixteen windows at a time in 512-bit registers. This
// file alone is compiled for AVX-512; it runs only where the processor has it.
// GCC 12 takes the placeholders in its own AVX-512 header for values read
// before they are set; they are not read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "VoteLanes.h"

namespace MOLBRIC {
namespace {

struct Avx512Lanes {
  using F = __m512;
  using I = __m512i;
  static constexpr int N = 16;
  static constexpr int kDenseAbove = 8;
  static I load(const uint32_t* p) { return _mm512_loadu_si512(p); }
  static __m256i halfCornerSum(const uint32_t* at, const int32_t* corner) {
    auto load = [at](int32_t offset) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + offset)); };
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(load(corner[3]), load(corner[2])), load(corner[1])),
                            load(corner[0]));
  }
  static I halvesCornerSum(const uint32_t* low, const uint32_t* high, const int32_t* corner) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(halfCornerSum(low, corner)), halfCornerSum(high, corner), 1);
  }
  static F loadFloatHalves(const float* low, const float* high) {
    return _mm512_castsi512_ps(_mm512_inserti64x4(
        _mm512_castsi256_si512(_mm256_castps_si256(_mm256_loadu_ps(low))), _mm256_castps_si256(_mm256_loadu_ps(high)),
        1));
  }
  static I isub(I a, I b) { return _mm512_sub_epi32(a, b); }
  static I iadd(I a, I b) { return _mm512_add_epi32(a, b); }
  static F toFloat(I a) { return _mm512_cvtepi32_ps(a); }
  static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  static F add(F a, F b) { return _mm512_add_ps(a, b); }
  static F set(float v) { return _mm512_set1_ps(v); }
  static F zero() { return _mm512_setzero_ps(); }
  static __mmask16 less(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
  static F select(__mmask16 mask, F ifTrue, F ifFalse) { return _mm512_mask_blend_ps(mask, ifFalse, ifTrue); }
  static unsigned bits(__mmask16 mask) { return static_cast<unsigned>(mask); }
  static void store(float* out, F v) { _mm512_store_ps(out, v); }

  // Eight windows' normalisers in double precision, as normaliserOf computes them.
  static __m256 normaliserHalf(__m256i sums, __m256i squares, __m512d area, __m512d inverseArea) {
    const __m512d s = _mm512_cvtepi32_pd(sums), q = _mm512_cvtepi32_pd(squares);
    const __m512d d = _mm512_sub_pd(_mm512_mul_pd(area, q), _mm512_mul_pd(s, s));
    const __m512d w = _mm512_mul_pd(_mm512_sqrt_pd(d), inverseArea);
    const __mmask8 positive = _mm512_cmp_pd_mask(d, _mm512_setzero_pd(), _CMP_GT_OQ);
    return _mm512_cvtpd_ps(_mm512_mask_blend_pd(positive, _mm512_set1_pd(1.0), w));
  }
  static F normaliser(const VoteLevelJob& job, int base) {
    const int32_t* o = job.windowCorners;
    const uint32_t* a = job.sums + base;
    const uint32_t* b = job.squares + base;
    const I s = laneCornerSum<Avx512Lanes>(a, o);
    const I q = laneCornerSum<Avx512Lanes>(b, o);
    const __m512d area = _mm512_set1_pd(job.area), inverse = _mm512_set1_pd(job.inverseArea);
    const __m256 low = normaliserHalf(_mm512_castsi512_si256(s), _mm512_castsi512_si256(q), area, inverse);
    const __m256 high =
        normaliserHalf(_mm512_extracti64x4_epi64(s, 1), _mm512_extracti64x4_epi64(q, 1), area, inverse);
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
  }
};

}  // namespace

int judgeRowAvx512(const VoteLevelJob& job, int rowBase, int* accepted) {
  return judgeRowInLanes<Avx512Lanes>(job, rowBase, accepted);
}

}  // namespace MOLBRIC
