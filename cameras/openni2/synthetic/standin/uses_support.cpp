// Makes the dependent form of the stand-in import its support DLL: it does
// not load without vantu_openni2_standin_support.dll found beside it.
extern "C" __declspec(dllimport) int VtuOpenNI2StandinSupport();

namespace {
const int g_support = VtuOpenNI2StandinSupport();
}  // namespace
