#pragma once

#include <cstdint>

namespace quillmere {

// Process-wide defaults of the image layer. One instance per process; tests may change
// it and must restore what they changed.
struct TIEGlobalSettings {
  // Images larger than this many bytes go to a temporary file; negative means
  // "physical memory / 1.1".
  int64_t DefMinFileSize = -1;
  bool AutoLocateOnDisk = true;
  bool AutoFragmentBitmap = true;
  // Gray weights in percent.
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;
  bool UseCMYKProfile = true;  // no colour-management service here: formulas are used
  int32_t DefaultResampleFilter = 9;  // rfFastLinear
  int32_t ImageProcMaxThreads = 4;
  int32_t ImageProcThreadsMinSize = 65536;
  int32_t ColorReductionAlgorithm = -1;  // -1 automatic, 0 NeuQuant, 1 box
  int32_t ColorReductionQuality = -1;    // -1 automatic sampling, else 0..100
};

TIEGlobalSettings& IEGlobalSettings();

}  // namespace quillmere
