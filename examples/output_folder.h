// The files the sample host writes into its --out folder, and clearing out
// the ones an earlier run left there. The folder may hold other files too:
// only names of this program's own pattern are ever removed.
#ifndef VANTU_DEMO_OUTPUT_FOLDER_H
#define VANTU_DEMO_OUTPUT_FOLDER_H

#include <string>

namespace demo {

extern const char kContactSheetName[];  // "contact_sheet.png"

// "frame_0007_picture.png" for frame 7 and kind "picture" (also "mask",
// "composite").
std::string FramePictureName(int frame, const char* kind);

// Whether `name` is one this program writes into the --out folder: the
// contact sheet, frame_NNNN_picture.png, frame_NNNN_mask.png and
// frame_NNNN_composite.png (four digits or more), or the temporary name of
// one of them.
bool IsOwnPictureName(const std::string& name);

// Removes the regular files of `folder` (UTF-8) whose names IsOwnPictureName
// accepts, and nothing else. Returns how many; on a failure -1 with the
// file and the reason in *error.
int RemoveEarlierPictures(const std::string& folder, std::string* error);

}  // namespace demo

#endif  // VANTU_DEMO_OUTPUT_FOLDER_H
