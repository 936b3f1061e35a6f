#ifndef MOLBRIC_IMAGERIE_H
#define MOLBRIC_IMAGERIE_H

#include <cstddef>
#include <cstdint>

#include "Assert.h"

namespace MOLBRIC {

// The kernel's image interface. Every table shares one geometry:
// (width + 1) x (height + 1) entries, row stride width + 1, pixels at 1-based
// (x, y) and a border in row 0 and column 0.
class Imagerie {
 public:
  virtual int getWidth() { MOLBRIC_ASSERT(false); return 0; }
  virtual int getHeight() { MOLBRIC_ASSERT(false); return 0; }
  virtual int getSize() { MOLBRIC_ASSERT(false); return 0; }
  virtual bool getFlag() { MOLBRIC_ASSERT(false); return false; }
  virtual uint32_t* getData() { MOLBRIC_ASSERT(false); return nullptr; }
  virtual uint32_t getPixel(int, int) { MOLBRIC_ASSERT(false); return 0; }
  virtual uint64_t getIntegral(int, int) { MOLBRIC_ASSERT(false); return 0; }
  virtual uint64_t getSquareIntegral(int, int) { MOLBRIC_ASSERT(false); return 0; }
  virtual ~Imagerie() = default;
};

// An 8-bit grey picture that equalises its histogram while it is built and
// keeps the integral images of its grey values and of their squares. It never
// changes after construction.
class GreyImagerie : public Imagerie {
 public:
  // rdata: (width + 1) x (height + 1) bytes in the table geometry, border
  // included. The raster is copied; the caller keeps it.
  GreyImagerie(int width, int height, const unsigned char* rdata);
  // The same image, its tables built in bands of rows on up to `threads`
  // threads; every entry is the same as on one.
  GreyImagerie(int width, int height, const unsigned char* rdata, int threads);
  ~GreyImagerie() override;

  GreyImagerie(const GreyImagerie&) = delete;
  GreyImagerie& operator=(const GreyImagerie&) = delete;

  int getWidth() override;
  int getHeight() override;
  int getSize() override;
  bool getFlag() override;
  uint32_t* getData() override;
  uint32_t getPixel(int x, int y) override;
  uint64_t getIntegral(int x, int y) override;
  uint64_t getSquareIntegral(int x, int y) override;

  // Read by index by the features and the detector.
  uint64_t* integral;
  uint64_t* squareIntegral;
  bool flag;
  double stdDev;
  double invStdDev;
  int width;
  int height;
  int size;
  uint32_t* data;

 private:
  void equaliseAndIntegrate(const unsigned char* raster, int threads);
  void computeGlobalStatistics();
};

// The histogram equalisation GreyImagerie applies: counts[v], how many of
// the picture's `pixels` have grey value v, becomes v's equalised value.
void equalisingMap(uint32_t (&counts)[256], long long pixels);

// counts[v]: how many of the width x height pixels (rows `stride` bytes
// apart) have grey value v.
void countGreyValues(const unsigned char* pixels, int width, int height, size_t stride, uint32_t (&counts)[256]);

// A raster in the table geometry ((width + 1) x (height + 1) bytes, pixels
// from row 1 and column 1) equalised in place exactly as GreyImagerie
// equalises it, for a scan that reads the grey values without the tables.
void equaliseRaster(unsigned char* raster, int width, int height);

}  // namespace MOLBRIC

#endif
