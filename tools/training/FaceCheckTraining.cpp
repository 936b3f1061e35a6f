#include "vistamorra/training/FaceCheckTraining.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace training {

bool readFoundBoxes(const std::string& path, std::vector<FoundBox>& boxes, std::string& why) {
  std::ifstream in(path);
  if (!in) {
    why = path + ": cannot be opened";
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    FoundBox box;
    int match = -1;
    std::string extra;
    if (!(words >> box.path >> box.centreX >> box.centreY >> box.width >> box.height >> box.angle >> box.score >>
          match) ||
        (match != 0 && match != 1) || words >> extra || !(box.width > 0)) {
      why = path + ":" + std::to_string(number) +
            ": not a box (picture, centre x and y, width, height, angle, score, 1 or 0)";
      return false;
    }
    box.face = match == 1;
    boxes.push_back(box);
  }
  return true;
}

namespace {

// Each value's mean and spread over all descriptors, so that one step size
// suits every weight.
void standardisation(const std::vector<std::vector<float>>& x, std::vector<double>& mean, std::vector<double>& spread) {
  const size_t d = x[0].size();
  mean.assign(d, 0.0);
  spread.assign(d, 0.0);
  for (const auto& row : x)
    for (size_t k = 0; k < d; ++k) mean[k] += row[k];
  for (double& m : mean) m /= static_cast<double>(x.size());
  for (const auto& row : x)
    for (size_t k = 0; k < d; ++k) spread[k] += (row[k] - mean[k]) * (row[k] - mean[k]);
  for (double& s : spread) s = std::sqrt(s / static_cast<double>(x.size())) + 1e-6;
}

}  // namespace

bool trainFaceCheck(const std::vector<std::vector<float>>& descriptors, const std::vector<bool>& faces,
                    const CheckTrainingOptions& options, MOLBRIC::FaceCheck& check, std::string& why) {
  const size_t d = static_cast<size_t>(check.descriptorLength());
  const size_t positives = static_cast<size_t>(std::count(faces.begin(), faces.end(), true));
  if (descriptors.size() != faces.size() || positives == 0 || positives == faces.size()) {
    why = "the check needs faces and false boxes to learn from";
    return false;
  }
  for (const auto& row : descriptors)
    if (row.size() != d) {
      why = "a descriptor's length is not the check's";
      return false;
    }
  std::vector<double> mean, spread;
  standardisation(descriptors, mean, spread);
  std::vector<std::vector<double>> z(descriptors.size(), std::vector<double>(d));
  for (size_t i = 0; i < descriptors.size(); ++i)
    for (size_t k = 0; k < d; ++k) z[i][k] = (descriptors[i][k] - mean[k]) / spread[k];

  // Full-batch Adam on the weighted log loss: both classes weigh half.
  const double facesWeight = 0.5 / positives, othersWeight = 0.5 / (faces.size() - positives);
  std::vector<double> w(d + 1, 0.0), first(d + 1, 0.0), second(d + 1, 0.0), gradient(d + 1);
  constexpr double kRate = 0.05, kBeta1 = 0.9, kBeta2 = 0.999;
  for (int step = 1; step <= options.iterations; ++step) {
    std::fill(gradient.begin(), gradient.end(), 0.0);
    for (size_t i = 0; i < z.size(); ++i) {
      double s = w[d];
      for (size_t k = 0; k < d; ++k) s += w[k] * z[i][k];
      const double p = 1.0 / (1.0 + std::exp(-s));
      const double e = (p - (faces[i] ? 1.0 : 0.0)) * (faces[i] ? facesWeight : othersWeight);
      for (size_t k = 0; k < d; ++k) gradient[k] += e * z[i][k];
      gradient[d] += e;
    }
    for (size_t k = 0; k < d; ++k) gradient[k] += options.regularisation * w[k];
    const double c1 = 1.0 - std::pow(kBeta1, step), c2 = 1.0 - std::pow(kBeta2, step);
    for (size_t k = 0; k <= d; ++k) {
      first[k] = kBeta1 * first[k] + (1 - kBeta1) * gradient[k];
      second[k] = kBeta2 * second[k] + (1 - kBeta2) * gradient[k] * gradient[k];
      w[k] -= kRate * (first[k] / c1) / (std::sqrt(second[k] / c2) + 1e-8);
    }
  }
  // The standardisation folded into the weights: the check scores raw descriptors.
  check.weights.assign(d, 0.0);
  check.bias = w[d];
  for (size_t k = 0; k < d; ++k) {
    check.weights[k] = w[k] / spread[k];
    check.bias -= w[k] * mean[k] / spread[k];
  }
  std::vector<double> faceScores;
  for (size_t i = 0; i < descriptors.size(); ++i)
    if (faces[i]) faceScores.push_back(check.descriptorScore(descriptors[i]));
  std::sort(faceScores.begin(), faceScores.end());
  const double dropped = std::clamp(1.0 - options.keptFaces, 0.0, 1.0);
  const size_t at = std::min(faceScores.size() - 1, static_cast<size_t>(dropped * faceScores.size()));
  check.threshold = faceScores[at];
  return true;
}

}  // namespace training
