#include "VoteResample.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MOLBRIC {

namespace {

// Where the result pixels of one axis read: for result pixel i, `count`
// weights for the picture pixels from first[i] on.
struct AxisTaps {
  int count = 0;
  std::vector<int> first;
  std::vector<float> weights;  // count per result pixel
  // Across a row only (acrossTaps): the same weights by blocks of
  // kAcrossLanes result pixels, for each block tap 0 of its pixels side by
  // side, then tap 1, ...
  std::vector<float> laneWeights;
  // Whether each block's taps all lie within the kNearTaps picture pixels
  // from its first pixel's first tap, which two plain loads then hold.
  std::vector<unsigned char> blockIsNear;
};

constexpr int kAcrossLanes = 8;
constexpr int kNearTaps = 2 * kAcrossLanes;

// The sample points of sampleGrid along one axis (n per result pixel,
// `step` picture pixels per result pixel, about the picture's centre), each
// split between the two picture pixels around it as its bilinear weights
// say, and each weighed 1 / n.
AxisTaps axisTaps(int size, int results, double step) {
  const int n = std::clamp(static_cast<int>(std::ceil(step)), 1, 6);
  const double centre = size / 2.0;
  AxisTaps taps;
  taps.first.resize(results);
  // (picture pixel, weight): two per sample
  std::vector<std::vector<std::pair<int, double>>> all(results);
  for (int i = 0; i < results; ++i) {
    for (int g = 0; g < n; ++g) {
      double p = centre + (i + (g + 0.5) / n - results / 2.0) * step - 0.5;
      p = std::clamp(p, 0.0, size - 1.0);
      const int before = static_cast<int>(p);
      const double fraction = p - before;
      all[i].emplace_back(before, (1 - fraction) / n);
      all[i].emplace_back(std::min(before + 1, size - 1), fraction / n);
    }
    int lo = size, hi = 0;
    for (const auto& [pixel, weight] : all[i]) {
      lo = std::min(lo, pixel);
      hi = std::max(hi, pixel);
    }
    taps.first[i] = lo;
    taps.count = std::max(taps.count, hi - lo + 1);
  }
  taps.weights.assign(static_cast<size_t>(taps.count) * results, 0.0f);
  std::vector<double> merged(taps.count);
  for (int i = 0; i < results; ++i) {
    // Every result pixel reads `count` picture pixels, the last ones of the
    // picture where its own span would run past the end.
    taps.first[i] = std::min(taps.first[i], size - taps.count);
    std::fill(merged.begin(), merged.end(), 0.0);
    for (const auto& [pixel, weight] : all[i]) merged[pixel - taps.first[i]] += weight;
    for (int k = 0; k < taps.count; ++k) taps.weights[static_cast<size_t>(i) * taps.count + k] = static_cast<float>(merged[k]);
  }
  return taps;
}

// The taps across a row, with their weights also laid out by blocks of
// kAcrossLanes result pixels for the across pass's vector lanes (the pass
// down the columns reads them one result row at a time and needs neither).
AxisTaps acrossTaps(int size, int results, double step) {
  AxisTaps taps = axisTaps(size, results, step);
  const int blocks = results / kAcrossLanes;
  taps.laneWeights.resize(static_cast<size_t>(blocks) * kAcrossLanes * taps.count);
  for (int i = 0; i < blocks * kAcrossLanes; ++i)
    for (int k = 0; k < taps.count; ++k)
      taps.laneWeights[(static_cast<size_t>(i / kAcrossLanes) * taps.count + k) * kAcrossLanes + i % kAcrossLanes] =
          taps.weights[static_cast<size_t>(i) * taps.count + k];
  taps.blockIsNear.resize(blocks);
  for (int b = 0; b < blocks; ++b) {
    const int first = taps.first[b * kAcrossLanes], last = taps.first[b * kAcrossLanes + kAcrossLanes - 1];
    taps.blockIsNear[b] = last + taps.count - first <= kNearTaps;
  }
  return taps;
}

// acc[x] = acc[x] + weight x row[x] over a picture row, in this order in
// every lane; the first row of a sum writes weight x row[x] alone, which is
// what adding it to 0 gives (the weights and grey values are never below 0,
// so no product is -0).
void addWeightedRowBaseline(const uint8_t* row, float weight, int width, float* acc, bool first) {
  int x = 0;
#if defined(__SSE2__)
  const __m128 w = _mm_set1_ps(weight);
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                              _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (int k = 0; k < 4; ++k) {
      float* at = acc + x + 4 * k;
      const __m128 product = _mm_mul_ps(w, _mm_cvtepi32_ps(words[k]));
      _mm_storeu_ps(at, first ? product : _mm_add_ps(_mm_loadu_ps(at), product));
    }
  }
#endif
  for (; x < width; ++x) acc[x] = first ? weight * static_cast<float>(row[x]) : acc[x] + weight * static_cast<float>(row[x]);
}

#if defined(__x86_64__)
// The same eight lanes at a time, each byte widened by one instruction: the
// row pass is most of the resampling's work.
__attribute__((target("avx2"))) inline __m256 weightedBytes(__m256 weight, const uint8_t* bytes) {
  const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
  return _mm256_mul_ps(weight, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight)));
}

__attribute__((target("avx2"))) void addWeightedRowAvx2(const uint8_t* row, float weight, int width, float* acc,
                                                        bool first) {
  const __m256 w = _mm256_set1_ps(weight);
  int x = 0;
  if (first) {
    for (; x + 8 <= width; x += 8) _mm256_storeu_ps(acc + x, weightedBytes(w, row + x));
  } else {
    for (; x + 8 <= width; x += 8)
      _mm256_storeu_ps(acc + x, _mm256_add_ps(_mm256_loadu_ps(acc + x), weightedBytes(w, row + x)));
  }
  for (; x < width; ++x) acc[x] = first ? weight * static_cast<float>(row[x]) : acc[x] + weight * static_cast<float>(row[x]);
}
#endif

using WeightedRowAdder = void (*)(const uint8_t*, float, int, float*, bool);

// Scalar and SSE2 lanes take the baseline's passes, every wider one AVX2's
// where the processor has it: both give the same sums.
bool takesAvx2(VoteLanes lanes) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && lanes != VoteLanes::Scalar && lanes != VoteLanes::Sse2;
#else
  (void)lanes;
  return false;
#endif
}

WeightedRowAdder weightedRowAdder(VoteLanes lanes) {
#if defined(__x86_64__)
  if (takesAvx2(lanes)) return addWeightedRowAvx2;
#endif
  return addWeightedRowBaseline;
}

void addWeightedRow(const uint8_t* row, float weight, int width, float* acc, bool first, WeightedRowAdder adder) {
  adder(row, weight, width, acc, first);
}

void addWeightedRow(const uint32_t* row, float weight, int width, float* acc, bool first, WeightedRowAdder) {
  for (int x = 0; x < width; ++x)
    acc[x] = first ? weight * static_cast<float>(row[x]) : acc[x] + weight * static_cast<float>(row[x]);
}

// A result row from the row pass's sums: each result pixel the weighted sum
// of its taps, in tap order, rounded to the nearest grey value. Taps counts
// the taps when it is not 0: a loop the compiler unrolls.
template <int Taps>
void sumAcrossTaps(const float* columns, const AxisTaps& across, int width, unsigned char* row, int from = 0) {
  const int count = Taps ? Taps : across.count;
  for (int i = from; i < width; ++i) {
    const float* wx = &across.weights[static_cast<size_t>(i) * count];
    const float* tap = columns + across.first[i];
    float total = 0.0f;
    for (int k = 0; k < count; ++k) total = total + wx[k] * tap[k];
    row[i] = static_cast<unsigned char>(std::clamp(total + 0.5f, 0.0f, 255.0f));
  }
}

void sumAcross(const float* columns, const AxisTaps& across, int width, unsigned char* row) {
  switch (across.count) {
    case 2: return sumAcrossTaps<2>(columns, across, width, row);
    case 3: return sumAcrossTaps<3>(columns, across, width, row);
    case 4: return sumAcrossTaps<4>(columns, across, width, row);
    case 5: return sumAcrossTaps<5>(columns, across, width, row);
    case 6: return sumAcrossTaps<6>(columns, across, width, row);
    default: return sumAcrossTaps<0>(columns, across, width, row);
  }
}

using AcrossSummer = void (*)(const float*, const AxisTaps&, int, unsigned char*);

#if defined(__x86_64__)
// sumAcross for eight result pixels at a time, each lane's taps picked out
// of two registers where the block's taps lie near together and gathered
// elsewhere: the same products and sums in the same order as one pixel at
// a time, so the same bytes.
__attribute__((target("avx2"))) void sumAcrossAvx2(const float* columns, const AxisTaps& across, int width,
                                                   unsigned char* row) {
  const int count = across.count;
  const __m256 half = _mm256_set1_ps(0.5f), black = _mm256_setzero_ps(), white = _mm256_set1_ps(255.0f);
  const int whole = width / kAcrossLanes * kAcrossLanes;
  for (int i = 0; i < whole; i += kAcrossLanes) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(across.first.data() + i));
    const float* weights = across.laneWeights.data() + static_cast<size_t>(i) * count;
    __m256 total = _mm256_setzero_ps();
    if (across.blockIsNear[i / kAcrossLanes]) {
      // The block's taps picked out of two registers by permutes, which
      // cost far less than gathers; bit 3 of a tap's place says which register.
      const int from = across.first[i];
      const __m256 low = _mm256_loadu_ps(columns + from), high = _mm256_loadu_ps(columns + from + kAcrossLanes);
      __m256i place = _mm256_sub_epi32(first, _mm256_set1_epi32(from));
      for (int k = 0; k < count; ++k, place = _mm256_add_epi32(place, _mm256_set1_epi32(1))) {
        const __m256 inHigh = _mm256_castsi256_ps(_mm256_slli_epi32(place, 28));
        const __m256 tap = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, place),
                                            _mm256_permutevar8x32_ps(high, place), inHigh);
        total = _mm256_add_ps(total, _mm256_mul_ps(_mm256_loadu_ps(weights + k * kAcrossLanes), tap));
      }
    } else {
      for (int k = 0; k < count; ++k) {
        const __m256 tap = _mm256_i32gather_ps(columns + k, first, 4);
        total = _mm256_add_ps(total, _mm256_mul_ps(_mm256_loadu_ps(weights + k * kAcrossLanes), tap));
      }
    }
    const __m256i grey = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_add_ps(total, half), black), white));
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(grey), _mm256_extracti128_si256(grey, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(words, words));
  }
  // The last few pixels one at a time.
  sumAcrossTaps<0>(columns, across, width, row, whole);
}
#endif

AcrossSummer acrossSummer(VoteLanes lanes) {
#if defined(__x86_64__)
  if (takesAvx2(lanes)) return sumAcrossAvx2;
#endif
  return sumAcross;
}

template <class Pixel>
void resample(const GreyPlane<Pixel>& picture, const PyramidLevel& level, unsigned char* out, size_t outStride,
              std::vector<float>& columns, WeightedRowAdder adder, AcrossSummer summer) {
  if (level.width < 1 || level.height < 1 || picture.width < 1 || picture.height < 1) return;
  // The step of sampleGrid for the whole picture: its span over the result's width.
  const double step = level.width * level.factor / level.width;
  const AxisTaps across = acrossTaps(picture.width, level.width, step);
  const AxisTaps down = axisTaps(picture.height, level.height, step);
  // Room for the two registers that a block of near taps loads at its last pixels.
  columns.resize(static_cast<size_t>(picture.width) + kNearTaps);
  for (int j = 0; j < level.height; ++j) {
    // Down the picture's columns first: one result row's weighted rows, whole.
    const float* wy = &down.weights[static_cast<size_t>(j) * down.count];
    for (int t = 0; t < down.count; ++t)
      addWeightedRow(picture.pixels + static_cast<size_t>(down.first[j] + t) * picture.stride, wy[t], picture.width,
                     columns.data(), t == 0, adder);
    // Then across.
    summer(columns.data(), across, level.width, out + static_cast<size_t>(j) * outStride);
  }
}

}  // namespace

void resampleForVote(const GreyPlane<uint8_t>& picture, const PyramidLevel& level, unsigned char* out,
                     size_t outStride, std::vector<float>& scratch, VoteLanes lanes) {
  resample(picture, level, out, outStride, scratch, weightedRowAdder(lanes), acrossSummer(lanes));
}

void resampleForVote(const GreyPlane<uint32_t>& picture, const PyramidLevel& level, unsigned char* out,
                     size_t outStride, std::vector<float>& scratch) {
  resample(picture, level, out, outStride, scratch, addWeightedRowBaseline, sumAcross);
}

std::vector<unsigned char> voteLevelRaster(GreyImagerie& image, const PyramidLevel& level) {
  const size_t stride = static_cast<size_t>(level.width) + 1;
  std::vector<unsigned char> raster(stride * (level.height + 1), 0);
  std::vector<float> scratch;
  resampleForVote(greyPlane(image), level, &raster[stride + 1], stride, scratch);
  return raster;
}

}  // namespace MOLBRIC
