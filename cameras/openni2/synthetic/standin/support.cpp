// The DLL the dependent form of the stand-in OpenNI2.dll needs beside it.
extern "C" __declspec(dllexport) int VtuOpenNI2StandinSupport() { return 1; }
