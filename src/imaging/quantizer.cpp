#include "imaging/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "imaging/bitmap.h"
#include "imaging/convert_internal.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

uint32_t KeyOf(TRGB c) {
  return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16;
}

int32_t CellOf(TRGB c) {
  return (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
}

// NeuQuant's sampling factor: 1 samples every pixel, 30 every 30th. A quality other than
// -1 (automatic) is taken within 0..100.
int32_t SamplingFactor(int64_t pixels, int32_t quality) {
  if (quality == -1) {
    if (pixels < 2000) return 1;
    const double s = std::nearbyint((13.0 * double(pixels) - 26000.0) / 148000.0 + 2.0);
    return static_cast<int32_t>(std::clamp(s, 1.0, 30.0));
  }
  const int32_t q = std::clamp(quality, 0, 100);
  return static_cast<int32_t>((100 - q) / 100.0L * 29) + 1;
}

}  // namespace

// Colour -> palette index for at most 256 colours: open addressing on the 24-bit colour.
class TIEQuantizer::ColourTable {
 public:
  ColourTable() { fKeys.fill(kEmpty); }

  // The index stored for `key`, or `index` after storing it when the key is new.
  int32_t FindOrAdd(uint32_t key, int32_t index) {
    uint32_t slot = Slot(key);
    while (fKeys[slot] != kEmpty) {
      if (fKeys[slot] == key) return fValues[slot];
      slot = (slot + 1) & kMask;
    }
    fKeys[slot] = key;
    fValues[slot] = static_cast<uint8_t>(index);
    return index;
  }

  // -1 when the colour is not in the table.
  int32_t Find(uint32_t key) const {
    for (uint32_t slot = Slot(key); fKeys[slot] != kEmpty; slot = (slot + 1) & kMask) {
      if (fKeys[slot] == key) return fValues[slot];
    }
    return -1;
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no 24-bit colour has this key
  static constexpr uint32_t kBits = 10;            // 1024 slots for at most 257 colours
  static constexpr uint32_t kMask = (1u << kBits) - 1;
  static uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> (32 - kBits); }

  std::array<uint32_t, 1u << kBits> fKeys;
  std::array<uint8_t, 1u << kBits> fValues{};
};

// Dekker's Kohonen-network quantizer. While learning, the neurons' blue, green and red
// (in units of 1/16) are kept channel by channel in fixed-size arrays, so that the contest
// over all neurons compiles to vector code; Finish turns them into bytes.
struct TIEQuantizer::NeuQuant {
  static constexpr int32_t kSlots = 256;
  // Channel value of the slots above n: far enough outside the colour cube that they never
  // win, and with no frequency they never move.
  static constexpr int32_t kFarAway = 1 << 22;

  explicit NeuQuant(int32_t colours) : n(colours) {
    blue.fill(kFarAway);
    green.fill(kFarAway);
    red.fill(kFarAway);
    freq.fill(0);
    bias.fill(0);
    radpower.fill(0);
    for (int32_t i = 0; i < n; ++i) {
      blue[i] = green[i] = red[i] = i * 4096 / n;
      freq[i] = 65536 / n;
    }
  }

  void ComputeRadiusPowers(int32_t rad, int32_t alpha) {
    for (int32_t j = 0; j < rad; ++j) {
      radpower[j] = alpha * (((rad * rad - j * j) * 256) / (rad * rad));
    }
  }

  // First position of the smallest value: the minimum is taken lane by lane, then the
  // first place that holds it is searched.
  static int32_t FirstMinimum(const std::array<int32_t, kSlots>& v) {
    constexpr int32_t kLanes = 8;
    std::array<int32_t, kLanes> lanes;
    std::copy_n(v.begin(), kLanes, lanes.begin());
    for (int32_t base = kLanes; base < kSlots; base += kLanes) {
      for (int32_t k = 0; k < kLanes; ++k) lanes[k] = std::min(lanes[k], v[base + k]);
    }
    const int32_t smallest = *std::min_element(lanes.begin(), lanes.end());
    return static_cast<int32_t>(std::find(v.begin(), v.end(), smallest) - v.begin());
  }

  // Finds the neuron closest to the sample after the frequency bias, updating the biases.
  int32_t Contest(int32_t b, int32_t g, int32_t r) {
    for (int32_t i = 0; i < kSlots; ++i) {
      distance[i] = std::abs(blue[i] - b) + std::abs(green[i] - g) + std::abs(red[i] - r);
      biasedDistance[i] = distance[i] - bias[i] / 4096;
      const int32_t betafreq = freq[i] / 1024;
      freq[i] -= betafreq;
      bias[i] += betafreq * 1024;
    }
    const int32_t winner = FirstMinimum(distance);
    freq[winner] += 64;
    bias[winner] -= 65536;
    return FirstMinimum(biasedDistance);
  }

  // Moves neuron i towards the sample by amount / kScale.
  template <int64_t kScale>
  void Move(int32_t i, int64_t amount, int32_t b, int32_t g, int32_t r) {
    blue[i] -= static_cast<int32_t>(amount * (blue[i] - b) / kScale);
    green[i] -= static_cast<int32_t>(amount * (green[i] - g) / kScale);
    red[i] -= static_cast<int32_t>(amount * (red[i] - r) / kScale);
  }

  void AlterNeighbours(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
    const int32_t lo = std::max(i - rad, -1);
    const int32_t hi = std::min(i + rad, n);
    int32_t j = i + 1;
    int32_t k = i - 1;
    int32_t m = 1;
    while (j < hi || k > lo) {
      const int32_t a = radpower[m++];
      if (j < hi) Move<262144>(j++, a, b, g, r);
      if (k > lo) Move<262144>(k--, a, b, g, r);
    }
  }

  // `image` is ie24RGB; pixels are visited at a prime step through the picture, wrapping
  // around modulo its pixel count, which also keeps images smaller than the step in range.
  void Learn(const TIEBitmap& image, int32_t samplingFactor) {
    const int64_t width = image.Width();
    const int64_t pixels = width * image.Height();
    const int64_t lengthcount = 3 * pixels;
    const int32_t alphadec = 30 + (samplingFactor - 1) / 3;
    const int64_t samplepixels = lengthcount / (3 * int64_t(samplingFactor));
    const int64_t delta = std::max<int64_t>(samplepixels / 100, 1);
    int32_t alpha = 1024;
    int32_t radius = (n / 8) * 64;
    int32_t rad = radius >= 128 ? radius / 64 : 0;
    ComputeRadiusPowers(rad, alpha);
    const int64_t step = lengthcount % 499 != 0   ? 499
                         : lengthcount % 491 != 0 ? 491
                         : lengthcount % 487 != 0 ? 487
                                                  : 503;
    int64_t pos = 0;
    int64_t rowIndex = -1;
    const TRGB* row = nullptr;
    for (int64_t i = 0; i < samplepixels; ++i) {
      const int64_t y = pos / width;
      if (y != rowIndex) {
        row = reinterpret_cast<const TRGB*>(image.ScanLine(int32_t(y)));
        rowIndex = y;
      }
      if (row != nullptr) {
        const TRGB& p = row[pos % width];
        const int32_t b = p.b << 4, g = p.g << 4, r = p.r << 4;
        const int32_t j = Contest(b, g, r);
        Move<1024>(j, alpha, b, g, r);
        if (rad != 0) AlterNeighbours(rad, j, b, g, r);
      }
      pos = (pos + step) % pixels;
      if ((i + 1) % delta == 0) {
        alpha -= alpha / alphadec;
        radius -= radius / 30;
        rad = radius >= 128 ? radius / 64 : 0;
        ComputeRadiusPowers(rad, alpha);
      }
    }
  }

  // Unbiases the network into `palette` (entry i = neuron i) and builds the green index.
  void Finish(std::vector<TRGB>& palette) {
    palette.resize(n);
    network.resize(n);
    auto unbias = [](int32_t v) { return std::min((v + 8) / 16, 255); };
    for (int32_t i = 0; i < n; ++i) {
      network[i] = {unbias(blue[i]), unbias(green[i]), unbias(red[i]), i};
      palette[i] = TRGB{uint8_t(network[i][0]), uint8_t(network[i][1]), uint8_t(network[i][2])};
    }
    // Selection sort on green; netindex[g] is where the search for green g starts.
    const int32_t maxpos = n - 1;
    int32_t previouscol = 0;
    int32_t startpos = 0;
    for (int32_t i = 0; i < n; ++i) {
      int32_t smallpos = i;
      int32_t smallval = network[i][1];
      for (int32_t j = i + 1; j < n; ++j) {
        if (network[j][1] < smallval) {
          smallpos = j;
          smallval = network[j][1];
        }
      }
      std::swap(network[i], network[smallpos]);
      if (smallval != previouscol) {
        netindex[previouscol] = (startpos + i) >> 1;
        for (int32_t j = previouscol + 1; j < smallval; ++j) netindex[j] = i;
        previouscol = smallval;
        startpos = i;
      }
    }
    netindex[previouscol] = (startpos + maxpos) >> 1;
    for (int32_t j = previouscol + 1; j < 256; ++j) netindex[j] = maxpos;
    cacheKeys.assign(kCacheSize, kNoKey);
    cacheIndexes.assign(kCacheSize, 0);
  }

  // Searches outwards from the green index; the first neuron at the smallest distance wins.
  int32_t Search(int32_t b, int32_t g, int32_t r) const {
    int32_t bestd = 1000;
    int32_t best = 0;
    int32_t i = netindex[g];
    int32_t j = i - 1;
    while (i < n || j >= 0) {
      if (i < n) {
        const auto& p = network[i];
        int32_t dist = p[1] - g;
        if (dist >= bestd) {
          i = n;
        } else {
          ++i;
          dist = std::abs(dist) + std::abs(p[0] - b);
          if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = p[3];
            }
          }
        }
      }
      if (j >= 0) {
        const auto& p = network[j];
        int32_t dist = g - p[1];
        if (dist >= bestd) {
          j = -1;
        } else {
          --j;
          dist = std::abs(dist) + std::abs(p[0] - b);
          if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = p[3];
            }
          }
        }
      }
    }
    return best;
  }

  // Search through a direct-mapped cache keyed by the whole colour, so it answers exactly
  // what the search would.
  int32_t Lookup(TRGB c) const {
    const uint32_t key = KeyOf(c);
    const uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
    if (cacheKeys[slot] != key) {
      cacheKeys[slot] = key;
      cacheIndexes[slot] = static_cast<uint8_t>(Search(c.b, c.g, c.r));
    }
    return cacheIndexes[slot];
  }

  static constexpr uint32_t kCacheBits = 16;
  static constexpr uint32_t kCacheSize = 1u << kCacheBits;
  static constexpr uint32_t kNoKey = 0xFFFFFFFFu;

  int32_t n;
  std::array<int32_t, kSlots> blue, green, red;  // learning state, 1/16 units
  std::array<int32_t, kSlots> freq;
  std::array<int32_t, kSlots> bias;
  std::array<int32_t, kSlots> distance, biasedDistance;  // the contest's scratch rows
  std::array<int32_t, kSlots> radpower;
  // After Finish: blue, green, red as bytes and the palette index, sorted by green.
  std::vector<std::array<int32_t, 4>> network;
  std::array<int32_t, 256> netindex{};
  mutable std::vector<uint32_t> cacheKeys;
  mutable std::vector<uint8_t> cacheIndexes;
};

// Variance-driven box splitting on a 32 x 32 x 32 histogram (5 bits per channel; channel
// 0 red, 1 green, 2 blue).
struct TIEQuantizer::BoxQuantizer {
  // Also the sum that marks a channel without a possible cut.
  static constexpr double kMaxSplitVariance = 17523.6;

  struct Box {
    std::array<int32_t, 3> lo{};
    std::array<int32_t, 3> hi{};
    int64_t count = 0;
    std::array<double, 3> mean{};
    double variance = 0;
    std::array<std::array<int64_t, 32>, 3> marginal{};
  };

  explicit BoxQuantizer(TIERGBRowReader& reader) : histogram(32768), cellToBox(32768) {
    for (int32_t y = 0; y < reader.Height(); ++y) {
      const TRGB* row = reader.Row(y);
      if (row == nullptr) continue;
      for (int32_t x = 0; x < reader.Width(); ++x) ++histogram[CellOf(row[x])];
      total += reader.Width();
    }
  }

  Box Measure(const std::array<int32_t, 3>& lo, const std::array<int32_t, 3>& hi) const {
    Box box;
    box.lo = lo;
    box.hi = hi;
    for (int32_t r = lo[0]; r <= hi[0]; ++r) {
      for (int32_t g = lo[1]; g <= hi[1]; ++g) {
        const int64_t* cells = &histogram[r << 10 | g << 5];
        for (int32_t b = lo[2]; b <= hi[2]; ++b) {
          const int64_t c = cells[b];
          box.marginal[0][r] += c;
          box.marginal[1][g] += c;
          box.marginal[2][b] += c;
          box.count += c;
        }
      }
    }
    if (box.count == 0 || total == 0) return box;
    // Summed as squared deviations from the mean rather than as "sum of squares minus
    // squared mean": the same quantity, without the cancellation, so that a box of one
    // cell has a variance of exactly 0.
    double spread = 0;
    for (int32_t c = 0; c < 3; ++c) {
      int64_t sum = 0;
      for (int32_t bin = lo[c]; bin <= hi[c]; ++bin) sum += bin * box.marginal[c][bin];
      box.mean[c] = double(sum) / double(box.count);
      for (int32_t bin = lo[c]; bin <= hi[c]; ++bin) {
        const double d = bin - box.mean[c];
        spread += double(box.marginal[c][bin]) * d * d;
      }
    }
    box.variance = spread / double(total);
    return box;
  }

  // The cut (last bin of the left half) in `channel` that maximises
  // (left count / right count) x (mean - left mean)^2, searched from the midpoint of the
  // lower bound and the mean to the midpoint of the mean and the upper bound; -1 if none.
  static int32_t FindCut(const Box& box, int32_t channel) {
    const auto& m = box.marginal[channel];
    const double mean = box.mean[channel];
    const int32_t first = static_cast<int32_t>(std::floor((box.lo[channel] + mean) / 2));
    const int32_t last = static_cast<int32_t>(std::floor((mean + box.hi[channel]) / 2));
    int64_t leftCount = 0;
    int64_t leftSum = 0;
    int32_t best = -1;
    double bestScore = 0;
    for (int32_t i = box.lo[channel]; i <= last && i < box.hi[channel]; ++i) {
      leftCount += m[i];
      leftSum += i * m[i];
      if (i < first || leftCount == 0 || leftCount == box.count) continue;
      const double d = mean - double(leftSum) / double(leftCount);
      const double score = double(leftCount) / double(box.count - leftCount) * (d * d);
      if (score > bestScore) {
        bestScore = score;
        best = i;
      }
    }
    return best;
  }

  void Build(int32_t n) {
    boxes.push_back(Measure({0, 0, 0}, {31, 31, 31}));
    while (int32_t(boxes.size()) < n) {
      int32_t chosen = -1;
      for (int32_t i = 0; i < int32_t(boxes.size()); ++i) {
        if (boxes[i].variance > 0 && (chosen < 0 || boxes[i].variance > boxes[chosen].variance)) {
          chosen = i;
        }
      }
      if (chosen < 0) break;
      const Box& box = boxes[chosen];
      double bestSum = kMaxSplitVariance;
      Box bestLeft, bestRight;
      bool found = false;
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t cut = FindCut(box, c);
        if (cut < 0) continue;
        auto leftHi = box.hi;
        auto rightLo = box.lo;
        leftHi[c] = cut;
        rightLo[c] = cut + 1;
        Box left = Measure(box.lo, leftHi);
        Box right = Measure(rightLo, box.hi);
        const double sum = left.variance + right.variance;
        if (sum < bestSum) {
          bestSum = sum;
          bestLeft = std::move(left);
          bestRight = std::move(right);
          found = true;
        }
      }
      if (!found) {
        boxes[chosen].variance = 0;
        continue;
      }
      boxes[chosen] = std::move(bestLeft);
      boxes.push_back(std::move(bestRight));
    }
  }

  void Finish(std::vector<TRGB>& palette) {
    palette.resize(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& box = boxes[i];
      auto level = [&](int32_t c) { return uint8_t(std::nearbyint(box.mean[c]) * 8); };
      palette[i] = TRGB{level(2), level(1), level(0)};
      for (int32_t r = box.lo[0]; r <= box.hi[0]; ++r) {
        for (int32_t g = box.lo[1]; g <= box.hi[1]; ++g) {
          for (int32_t b = box.lo[2]; b <= box.hi[2]; ++b) {
            cellToBox[r << 10 | g << 5 | b] = static_cast<uint8_t>(i);
          }
        }
      }
    }
  }

  std::vector<int64_t> histogram;
  int64_t total = 0;
  std::vector<Box> boxes;
  std::vector<uint8_t> cellToBox;
};

TIEQuantizer::TIEQuantizer(const TIEBitmap& bitmap, int32_t colors, TRGB* palette)
    : fWantedColors(std::clamp(colors, 0, 256)) {
  if (fWantedColors == 0) return;
  if (bitmap.IsEmpty()) {
    fTable = std::make_unique<ColourTable>();
    fLookup = TLookup::kTable;
  } else {
    fGray = IsGray(bitmap);
    if (bitmap.PixelFormat() == ie8p) {
      UsePalette(bitmap);
    } else if (fGray) {
      UseGrayRamp();
    } else if (!TryExactColours(bitmap)) {
      Reduce(bitmap);
    }
  }
  fFoundColors = static_cast<int32_t>(fPalette.size());
  if (palette == nullptr) return;
  for (int32_t k = 0; k < fWantedColors; ++k) {
    palette[k] = k < fFoundColors ? fPalette[k] : TRGB{0, 0, 0};
  }
}

TIEQuantizer::~TIEQuantizer() = default;

bool TIEQuantizer::IsGray(const TIEBitmap& bitmap) const {
  if (bitmap.PixelFormat() == ie8p) {
    for (int32_t k = 0; k < bitmap.PaletteLen(); ++k) {
      const TRGB c = bitmap.GetPalette(k);
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  TIERGBRowReader reader(bitmap, false);
  if (reader.AlwaysGray()) return true;
  for (int32_t y = 0; y < reader.Height(); ++y) {
    const TRGB* row = reader.Row(y);
    if (row == nullptr) continue;
    for (int32_t x = 0; x < reader.Width(); ++x) {
      if (row[x].r != row[x].g || row[x].g != row[x].b) return false;
    }
  }
  return true;
}

void TIEQuantizer::UsePalette(const TIEBitmap& bitmap) {
  fTable = std::make_unique<ColourTable>();
  fLookup = TLookup::kTable;
  fPalette.resize(fWantedColors);
  for (int32_t k = 0; k < fWantedColors; ++k) {
    fPalette[k] = bitmap.GetPalette(k);
    fTable->FindOrAdd(KeyOf(fPalette[k]), k);
  }
}

void TIEQuantizer::UseGrayRamp() {
  fLookup = TLookup::kGrayRamp;
  fPalette.resize(fWantedColors);
  // Extended precision, so that entries landing exactly on a whole number stay on it.
  const long double spacing = 256.0L / fWantedColors;
  for (int32_t k = 0; k < fWantedColors; ++k) {
    const uint8_t v = static_cast<uint8_t>(spacing * k);
    fPalette[k] = TRGB{v, v, v};
  }
}

bool TIEQuantizer::TryExactColours(const TIEBitmap& bitmap) {
  auto table = std::make_unique<ColourTable>();
  std::vector<TRGB> colours;
  TIERGBRowReader reader(bitmap, false);
  uint32_t lastKey = 0xFFFFFFFFu;
  for (int32_t y = 0; y < reader.Height(); ++y) {
    const TRGB* row = reader.Row(y);
    if (row == nullptr) continue;
    for (int32_t x = 0; x < reader.Width(); ++x) {
      const uint32_t key = KeyOf(row[x]);
      if (key == lastKey) continue;
      lastKey = key;
      const int32_t next = static_cast<int32_t>(colours.size());
      if (table->FindOrAdd(key, next) != next) continue;
      if (next == fWantedColors) return false;
      colours.push_back(row[x]);
    }
  }
  fTable = std::move(table);
  fPalette = std::move(colours);
  fLookup = TLookup::kTable;
  return true;
}

void TIEQuantizer::Reduce(const TIEBitmap& bitmap) {
  const int32_t algorithm = IEGlobalSettings().ColorReductionAlgorithm;
  // Values other than 0 and 1 choose automatically, like -1.
  const bool neuQuant = algorithm == 0 || (algorithm != 1 && fWantedColors >= 128);
  if (neuQuant) {
    RunNeuQuant(bitmap);
  } else {
    RunBoxQuantizer(bitmap);
  }
}

void TIEQuantizer::RunNeuQuant(const TIEBitmap& bitmap) {
  // The network samples pixels all over the picture: other formats are first converted
  // to 24 bits as a whole.
  TIEBitmap converted;
  const TIEBitmap* image = &bitmap;
  if (bitmap.PixelFormat() != ie24RGB) {
    if (!converted.Allocate(bitmap.Width(), bitmap.Height(), ie24RGB)) {
      RunBoxQuantizer(bitmap);  // no room for the copy; the box quantizer streams rows
      return;
    }
    TIERGBRowReader reader(bitmap, true);
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const TRGB* in = reader.Row(y);
      uint8_t* out = converted.ScanLine(y);
      if (in != nullptr && out != nullptr)
        std::copy_n(in, bitmap.Width(), reinterpret_cast<TRGB*>(out));
    }
    image = &converted;
  }
  const int64_t pixels = int64_t(bitmap.Width()) * bitmap.Height();
  fNeuQuant = std::make_unique<NeuQuant>(fWantedColors);
  fNeuQuant->Learn(*image, SamplingFactor(pixels, IEGlobalSettings().ColorReductionQuality));
  fNeuQuant->Finish(fPalette);
  fMethod = 0;
  fLookup = TLookup::kNeuQuant;
}

void TIEQuantizer::RunBoxQuantizer(const TIEBitmap& bitmap) {
  TIERGBRowReader reader(bitmap, false);
  fBox = std::make_unique<BoxQuantizer>(reader);
  fBox->Build(fWantedColors);
  fBox->Finish(fPalette);
  fMethod = 1;
  fLookup = TLookup::kBox;
}

int32_t TIEQuantizer::NearestEntry(TRGB colour) const {
  int32_t best = 0;
  int32_t bestDistance = std::numeric_limits<int32_t>::max();
  for (int32_t k = 0; k < fFoundColors; ++k) {
    const TRGB& p = fPalette[k];
    const int32_t d =
        std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

int32_t TIEQuantizer::GetRGBIndex(TRGB colour) const {
  switch (fLookup) {
    case TLookup::kGrayRamp:
      return colour.r * fWantedColors / 256;
    case TLookup::kTable: {
      const int32_t index = fTable->Find(KeyOf(colour));
      return index >= 0 ? index : NearestEntry(colour);
    }
    case TLookup::kNeuQuant:
      return fNeuQuant->Lookup(colour);
    case TLookup::kBox:
      return fBox->cellToBox[CellOf(colour)];
    case TLookup::kNone:
      break;
  }
  return 0;
}

void TIEQuantizer::GetRGBIndexRow(const TRGB* colours, int32_t count, uint8_t* indexes) const {
  switch (fLookup) {
    case TLookup::kGrayRamp:
      for (int32_t x = 0; x < count; ++x) indexes[x] = uint8_t(colours[x].r * fWantedColors / 256);
      return;
    case TLookup::kNeuQuant:
      for (int32_t x = 0; x < count; ++x) indexes[x] = uint8_t(fNeuQuant->Lookup(colours[x]));
      return;
    case TLookup::kBox:
      for (int32_t x = 0; x < count; ++x) indexes[x] = fBox->cellToBox[CellOf(colours[x])];
      return;
    case TLookup::kTable:
    case TLookup::kNone:
      for (int32_t x = 0; x < count; ++x) indexes[x] = uint8_t(GetRGBIndex(colours[x]));
      return;
  }
}

}  // namespace quillmere
