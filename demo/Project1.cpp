// The demonstration program: the codec's table first, then the window.
#include "Startup.h"
#include "Unit1.h"
#include "stowpak/lzrw1kh.h"

int main(int argc, char* argv[]) {
    const int result =
        stowpak::demo::RunProgram(argc, argv, stowpak::InitLzrw1KH, [] { return new stowpak::demo::TForm1; });
    stowpak::DoneLzrw1KH();
    return result;
}
