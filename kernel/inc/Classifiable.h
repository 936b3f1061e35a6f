#ifndef MOLBRIC_CLASSIFIABLE_H
#define MOLBRIC_CLASSIFIABLE_H

#include <iosfwd>
#include <string>

#include "Assert.h"
#include "HaarFeature.h"
#include "Imagerie.h"

namespace MOLBRIC {

// While 1, a weak classifier deletes its feature when it is destroyed.
// Constructing a detector sets it; nothing resets it.
extern int weakierOwnsFeature;

// The most a cascade file may hold. Real cascades have some 20 to 50 stages
// and a few thousand weak classifiers; a file of more is no cascade anyone
// trained, and scanning with it would take hours, so reading refuses it.
constexpr int kMaxCascadeStages = 1000;
constexpr long kMaxCascadeWeakiers = 100000;

// Why the last HaarCascadier::load() on this thread refused the cascade for
// its size ("it has more than 1000 stages"); empty when it did not.
const std::string& cascadeSizeFault();

class Classifiable {
 public:
  virtual double classify(GreyImagerie&, Rectangle&, double&, double&) { MOLBRIC_ASSERT(false); return 0.0; }
  virtual int save(std::ostream&, int) { MOLBRIC_ASSERT(false); return 0; }
  virtual Classifiable* load(std::istream&) { MOLBRIC_ASSERT(false); return nullptr; }
  virtual ~Classifiable() = default;
};

// One feature against a threshold: a vote of +alpha when (value < threshold)
// equals polarity, -alpha otherwise (a NaN value is "not below").
class HaarWeakier : public Classifiable {
 public:
  HaarWeakier();
  ~HaarWeakier() override;
  HaarWeakier(const HaarWeakier&) = delete;
  HaarWeakier& operator=(const HaarWeakier&) = delete;

  double classify(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) override;
  int save(std::ostream& out, int indent) override;
  Classifiable* load(std::istream& in) override;

  bool polarity;
  double threshold;
  double alpha;
  UprightHaarFeature* feature;

 private:
  void replaceFeature(UprightHaarFeature* replacement);
};

// One stage: +1.0 when the sum of its votes reaches its threshold, else -1.0.
class HaarStrongier : public Classifiable {
 public:
  HaarStrongier();
  ~HaarStrongier() override;
  HaarStrongier(const HaarStrongier&) = delete;
  HaarStrongier& operator=(const HaarStrongier&) = delete;

  double classify(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) override;
  int save(std::ostream& out, int indent) override;
  Classifiable* load(std::istream& in) override;

  HaarWeakier** weakiers;
  int count;
  double threshold;
};

// The stages in order; the first whose result falls below the threshold
// rejects the window.
class HaarCascadier : public Classifiable {
 public:
  HaarCascadier();
  ~HaarCascadier() override;
  HaarCascadier(const HaarCascadier&) = delete;
  HaarCascadier& operator=(const HaarCascadier&) = delete;

  double classify(GreyImagerie& image, Rectangle& window, double& ratio, double& sd) override;
  int save(std::ostream& out, int indent) override;
  Classifiable* load(std::istream& in) override;

  HaarStrongier** strongiers;
  int count;
  double threshold;
};

}  // namespace MOLBRIC

#endif
