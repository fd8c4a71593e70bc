#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

// Which implementation codes JPEG, PNG and JPEG 2000 data.
enum TIEImagingEngine : int32_t { ieenAuto = 0, ieenNative, ieenDLL, ieenWIC, ieenLegacy };

// Defaults that every TIOParams takes on SetDefaultParams. The format layer's enumerations
// are kept here as their ordinal values (JPEG_DCTMethod 0 = ioJPEG_ISLOW, JPEG_Scale 1 =
// ioJPEG_FULLSIZE) so that this layer does not depend on it.
struct TIOParamDefaults {
  bool EnableAdjustOrientation = false;
  int32_t JPEG_Quality = 80;
  int32_t JPEG_DCTMethod = 0;
  int32_t JPEG_Scale = 1;
  bool PSD_LoadLayers = false;
  int32_t RAW_EmbeddedMinWidth = 800;
  int32_t RAW_EmbeddedMinHeight = 800;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false;
  bool RAW_UseCameraWB = false;
};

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
  bool UseCMYKProfile = true;         // no colour-management service here: formulas are used
  int32_t DefaultResampleFilter = 9;  // rfFastLinear
  int32_t ImageProcMaxThreads = 4;
  int32_t ImageProcThreadsMinSize = 65536;
  int32_t ColorReductionAlgorithm = -1;  // -1 automatic, 0 NeuQuant, 1 box
  int32_t ColorReductionQuality = -1;    // -1 automatic sampling, else 0..100
  // Largest frame, in pixels, that a reader decodes or a bitmap allocates: a safety net
  // under the readers' own checks of what a file can hold.
  int64_t MaxFramePixels = int64_t(1) << 30;

  // Format layer.
  int32_t DefaultDpiX = 300;  // resolution given to images whose file states none
  int32_t DefaultDpiY = 300;
  bool AutoSetBitDepth = false;  // on: a save first sets the depth fields from the bitmap
  TIEImagingEngine JPEGEngine = ieenAuto;
  TIEImagingEngine PNGEngine = ieenAuto;
  TIEImagingEngine JPEG2000Engine = ieenAuto;
  TIOParamDefaults IOParamDefaults;
};

TIEGlobalSettings& IEGlobalSettings();

// Whether a frame of width × height pixels is within MaxFramePixels (and both sides positive).
bool IEFrameSizeAllowed(int64_t width, int64_t height);
// "The image is W × H pixels, more than the limit of N pixels": the refusal readers give.
std::string IEFrameTooLargeMessage(int64_t width, int64_t height);

}  // namespace quillmere
