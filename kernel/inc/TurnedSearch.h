#ifndef MOLBRIC_TURNEDSEARCH_H
#define MOLBRIC_TURNEDSEARCH_H

// The neighbour vote's search for faces at a tilt. The upright scan finds
// faces turned by up to about a step's half either way; to find the rest the
// grey picture is turned by each angle in turn (on a canvas large enough
// that nothing is cut), the same vote scan runs on it, and every accepted
// window comes back into the picture as a turned square. The windows of all
// angles then vote together: windows of similar place and size at the same
// or neighbouring angles are one face.
//
// Coordinates here are the picture's, with pixel edges at whole numbers and
// (0, 0) at its top-left corner; angles are in degrees, counter-clockwise as
// the picture is seen (y grows downwards).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "CascadeScan.h"
#include "Grouping.h"
#include "ScanRequest.h"

namespace MOLBRIC {

// Which angles a search scans.
struct TiltRange {
  // The largest tilt scanned either way; 0 scans upright only.
  double maxTilt = 0.0;
  // The largest step between two angles scanned.
  double maxStep = 15.0;
  // Turned pictures are scanned shrunk by this factor (at least 1): their
  // smallest window is this many times the base window.
  double turnedShrink = 1.0;
  // Whether a turned picture's mirror image is scanned too, as the upright
  // picture's is. Left out it costs a third less and adds fewer false
  // faces, at some faces found (see README, "Faces at a tilt").
  bool mirrorTurned = false;
  // One face found at angles more than half a step apart: a face with
  // fewer votes than another is dropped when its centre lies within this
  // many times the smaller face's size of the other's (a quarter at about
  // one angle). A crowd's neighbours lie a whole face apart; one face's
  // second group, over its eyes at another angle, lies well within it.
  double samePlaceReach = 0.75;
  // A face whose turned square lies at least this share of its area (the
  // smaller square's) inside the turned square of a face with more votes,
  // at whatever angles the two were found, is a second square on that face
  // and is dropped; above 1 none is.
  double squareOverlap = 0.3;
  // Every face of a search at a tilt with room around it (the picture
  // reaching three quarters of its size beyond its centre every way) is
  // judged again: the picture around it turned upright by the face's own
  // angle and scanned there at every position, the stages moved by
  // confirmOffset; it stays when at least
  // confirmWindows of those windows lie on it (a face's windows crowd on
  // it, a texture's do not), with confirmWindows the number of windows
  // asked for by each neighbour the vote asks for (9 with 3 neighbours).
  // A face without that room (a close-up filling its picture) keeps the
  // vote's verdict: the look's cut-out would lack the margin it needs.
  // 0: no second look.
  double confirmOffset = 0.0;
  double confirmWindows = 3.0;

  // 0, then +-s, +-2s, ... up to +-maxTilt, with s the even step of at most
  // maxStep that ends on maxTilt. Only 0 when maxTilt is not above 0.
  std::vector<double> angles() const;
  // The step between two neighbouring angles of angles(); 0 for upright only.
  double step() const;
};

// A window as found at an angle, in the picture.
struct TurnedWindow {
  double centreX;
  double centreY;
  double width;
  double height;
  double angle;
};

struct Point {
  double x;
  double y;
};

// A face found at a tilt.
struct TurnedDetection {
  double centreX = 0.0;
  double centreY = 0.0;
  double width = 0.0;
  double height = 0.0;
  double angle = 0.0;  // the mean of its windows' angles
  int score = 0;       // the number of windows grouped into it
  // The upright box holding the turned square, in whole pixels, clipped to
  // the picture: kernel coordinates (1-based, like Detection).
  Detection box{0, 0, 0, 0, 0};

  // The turned rectangle's corners: top-left, top-right, bottom-right,
  // bottom-left as the face stands upright.
  std::array<Point, 4> corners() const;
};

// A turned square's corners, for any centre, size and angle.
std::array<Point, 4> turnedCorners(double centreX, double centreY, double width, double height, double angle);

// A picture-frame offset seen in the frame of a face turned by `angle`
// degrees: its x axis runs along the face from left to right, its y axis
// down the face.
Point intoFrame(double dx, double dy, double angle);

// The grey picture turned clockwise by `angle` degrees (so that a face
// tilted counter-clockwise by that much stands upright in it), resampled
// to 1 / shrink of its size, on a canvas that holds every corner of it.
// Canvas points beyond the picture take the nearest edge pixel. It is made
// from the picture's equalised grey values and holds one byte a canvas
// pixel: the vote's scan reads nothing else.
class TurnedPicture {
 public:
  // The canvas is turned in bands of rows on up to `threads` threads; the
  // bytes do not depend on how many.
  TurnedPicture(const GreyPlane<uint8_t>& picture, double angle, double shrink, int threads = 1);
  TurnedPicture(const GreyPlane<uint32_t>& picture, double angle, double shrink, int threads = 1);
  int width() const { return canvasWidth; }
  int height() const { return canvasHeight; }
  // The turned grey values as sampled.
  GreyPlane<uint8_t> samples() const;
  // They equalised as a grey image of them would equalise them (in place,
  // once: samples() then gives the same), for the vote's scan.
  GreyPlane<uint8_t> equalised();
  // A grey image of the turned values, for a scan that reads its tables.
  std::unique_ptr<GreyImagerie> greyImage() const;
  // A window of the turned picture (1-based, as the scan gives it) as the
  // window of the picture it stands for.
  TurnedWindow toPicture(const Rectangle& window) const;
  // A point of the picture in the turned picture's coordinates (pixel
  // edges at whole numbers): the inverse of toPicture's centre mapping.
  Point toTurned(Point inPicture) const;
  // For each row of a level of the turned picture (as the vote's scan
  // resamples it), the windows whose square, brought back into the
  // picture, lies within it but for a margin of `margin` times its size:
  // the rest lie in the canvas's fill. The range is a little wider than
  // that, never narrower.
  VoteWindowLimits insideThePicture(double margin) const;

 private:
  template <class Pixel>
  void turn(const GreyPlane<Pixel>& picture, int threads);

  double angle;
  double shrink;
  int pictureWidth, pictureHeight;
  double pictureCentreX, pictureCentreY;
  int canvasWidth = 1, canvasHeight = 1;
  // GreyImagerie's raster layout: (width + 1) x (height + 1), pixels from
  // row 1 and column 1.
  std::vector<unsigned char> raster;
  bool isEqualised = false;
};

// The vote over windows of every angle: two windows are similar when their
// angles lie at most angleApart apart and, seen in the frame of their mean
// angle, each edge of one lies within eps x (smaller width + smaller height)
// / 2 of the other's; similarity chains into groups, a group of more than
// minNeighbours windows is a face with the mean centre, size and angle of its
// windows, and a face lying inside a face with more votes is dropped as the
// upright vote drops it, as is a face whose centre lies within
// samePlaceReach of its size of a face with more votes at an angle more
// than half of angleApart away (a quarter of its size at about the same
// angle; see TiltRange). Faces come out
// sorted by centre y, then x. The boxes are left empty (see uprightBox).
// False, with nothing appended, when the vote's parameters are not valid.
bool groupTurnedWindows(const std::vector<TurnedWindow>& windows, const NeighbourVote& vote, double angleApart,
                        std::vector<TurnedDetection>& faces, double samePlaceReach = 0.75);

// The share of the smaller turned square's area that lies inside the other.
double overlapOfSmaller(const TurnedDetection& a, const TurnedDetection& b);

// The faces but those whose turned square overlaps that of a face with more
// votes (on a tie, an earlier one) by at least `overlap` of the smaller
// square's area, in their order.
std::vector<TurnedDetection> withoutOverlappedSquares(const std::vector<TurnedDetection>& faces, double overlap);

// The upright box of whole pixels holding the face, clipped to a picture of
// that size, in kernel coordinates.
Detection uprightBox(const TurnedDetection& face, int pictureWidth, int pictureHeight);

// The most memory a turned grey picture may take: a picture whose widest
// turn would need more is not searched at a tilt.
inline constexpr long long kMaxTurnedGreyBytes = 1LL << 30;

// The neighbour vote's search at every angle of the range. Upright only
// (maxTilt 0), the faces are exactly searchFaces' with the vote, each at
// angle 0 with its box as the detection. False, with the reason, when the
// vote's parameters are not valid or a turned picture would not fit in
// kMaxTurnedGreyBytes.
bool searchTurnedFaces(const CascadeScan& stages, GreyImagerie& image, const ScanRequest& request,
                       const NeighbourVote& vote, const TiltRange& tilt, std::vector<TurnedDetection>& faces,
                       std::string& why);
// The same on the picture's equalised grey values alone (equaliseRaster's),
// for a request the stages scan that way (CascadeScan::readsGreyValuesOnly):
// the same faces, one byte a canvas pixel while a turned picture is scanned.
bool searchTurnedFaces(const CascadeScan& stages, const GreyPlane<uint8_t>& equalised, const ScanRequest& request,
                       const NeighbourVote& vote, const TiltRange& tilt, std::vector<TurnedDetection>& faces,
                       std::string& why);

}  // namespace MOLBRIC

#endif
