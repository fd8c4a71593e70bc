#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/filters.h"
#include "job/job_tables.h"

namespace quillmere {

// The user's pictures folder plus "/Quillmere": XDG_PICTURES_DIR when it holds an absolute
// path, else $HOME/Pictures, else the relative "Pictures" (no home known at all).
std::string DefaultOutputPath();
// The same rule on given values, so that it can be checked without touching the environment.
std::string DefaultOutputPathFor(std::string_view xdgPicturesDir, std::string_view home);

// Every parameter of a batch run. Field names are the names the settings store uses. Fields
// are not validated: whatever the store held is used, and the readers of each field give a
// safe meaning to values outside its table.
struct JobSettings {
  // Size.
  int32_t SizeMode = smPixels;
  int32_t NewWidth = 800;
  int32_t NewHeight = 600;
  int32_t NewWidthPer = 100;
  int32_t NewHeightPer = 100;
  float NewWidthAct = 6.0f;
  float NewHeightAct = 4.0f;
  int32_t NewUnit = puInch;
  int32_t NewRes = 96;
  int32_t NewUse = umWidthAndHeight;
  bool NewDetect = false;
  int32_t NewAspect = 0;
  // Derived from the aspect item by SetAspect; never stored.
  int32_t AspectW = 1;
  int32_t AspectH = 1;
  bool NotResize = false;
  bool RemoveExif = false;
  int32_t ZoomFilter = rfFastLinear;
  int32_t JpegCompr = 1;
  int32_t JpegQual = 80;
  int32_t JpegSize = 100;
  int32_t ResCond = rcAllImages;
  int32_t CondWidth = 400;
  int32_t CondHeight = 300;
  bool SaveAnyCase = true;
  // A pixel count that replaces the size modes when above 0 (see ComputeTargetSize).
  int32_t NewArea = 0;

  // Output.
  std::string Path = DefaultOutputPath();
  bool UseSourceFolder = false;
  bool ChildFolder = false;
  std::string ChildFolderName = "new";
  bool RenameFiles = false;
  std::string FilePrefix;
  std::string FileSuffix;
  std::string Extension = "jpg";
  // The output model beyond the classic naming; each is off by default (see output_model.h).
  std::string NameTemplate;  // empty: prefix + name + suffix
  int32_t OnConflict = 0;    // TConflictPolicy: 0 asks as the classic question does
  bool SkipExisting = false;
  bool KeepDates = false;
  bool MirrorTree = false;  // outputs in the inputs' sub-folders below Path
  // Extra sizes from the same decode: "WxH[:suffix]" items joined by ";" (see also_sizes.h).
  std::string AlsoSizes;

  // Per-format options.
  int32_t JPG_CS = 2;
  int32_t JPG_Sm = 5;
  bool JPG_EAO = false;
  bool JPG_Huf = false;
  bool JPG_Progr = false;
  // Fast mode: JPEG inputs decoded at a reduced scale when they are reduced (changes pixels).
  bool JPG_Fast = false;
  bool BMP_Compr = false;
  int32_t JP2_CS = 1;
  float JP2_Rate = 1.0f;
  bool PCX_Compr = true;
  int32_t TIFF_Compr = 0;
  int32_t PNG_Compr = 5;
  bool PNG_Inter = false;
  int32_t PNG_Filter = 0;
  std::string PNG_Colors = "Auto";
  bool TGA_Compr = true;
  // WebP quality 1..100; 0 follows the JPEG rule (JpegQual, or the size search "By Size").
  int32_t WEBP_Qual = 0;
  bool WEBP_Lossless = false;
  int32_t WEBP_Effort = 4;  // 0 fastest .. 6 smallest
  // AVIF and HEIC: quality 0..100, lossless, depth and chroma items, speed (see job_tables.h).
  int32_t AVIF_Qual = 50;
  bool AVIF_Lossless = false;
  int32_t AVIF_Depth = 0;
  int32_t AVIF_Chroma = 0;
  int32_t AVIF_Speed = 6;
  int32_t HEIC_Qual = 50;
  bool HEIC_Lossless = false;
  int32_t HEIC_Depth = 0;
  int32_t HEIC_Chroma = 0;
  int32_t HEIC_Speed = 6;
  int32_t JXL_Qual = 90;
  bool JXL_Lossless = false;
  int32_t JXL_Effort = 7;
  // A JPEG input written unresized as JPEG XL is recompressed losslessly.
  bool JXL_Recompress = false;
  // Camera raw input.
  bool RAW_HalfSize = false;
  bool RAW_Preview = false;
  // Several files are worked on at once, one per processor core.
  bool UseAllCores = true;
  // Inputs with an ICC profile or a PNG colour description are converted to sRGB.
  bool ToSRGB = false;
  // Reduced pictures get an unsharp mask scaled to the reduction.
  bool Sharpen = false;
  // Metadata passed on: all, none, safe, or a list of kinds (see metadata_policy.h).
  std::string KeepMeta = "all";

  // End of run.
  std::string ProcessCompletedSound = "process_completed.wav";
};

// Reads text as a decimal integer: optional spaces or tabs around it, an optional "+" or "-",
// then digits only, within the 32-bit range; anything else gives fallback.
int32_t ParseInt32(std::string_view text, int32_t fallback);

// The lower-case extension of an output format item, or the empty text for an index outside
// the format list, so that a bad index selects no writer instead of silently writing JPEG.
std::string ExtensionOf(int32_t formatIndex);

// The first format whose extension equals the given one in any letter case; ofJPG when none
// does, so that an unknown stored extension falls back to JPEG.
OutputFormat FormatIndexOf(std::string_view extension);

// Stores NewAspect and, for an index other than 0 ("Original", which keeps the last numbers),
// reads AspectW and AspectH from the item text: the parts before and after its first "x",
// each read by ParseInt32. A part that is not a positive integer gives 1, so both numbers
// are always usable as divisors.
void SetAspect(JobSettings& settings, int32_t index, std::string_view itemText);

// The meaning of a PNG_Colors text. Any text other than the exact item texts (a translated
// item, an empty selection) behaves as "Auto".
TPngColors PngColorsOf(std::string_view text);

}  // namespace quillmere
