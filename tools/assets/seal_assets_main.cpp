/*
 * Skips the program name, which runSealAssets does not expect in args.
 */
#include <iostream>

#include "tools/assets/asset_sealing.h"

int main(int argc, char** argv) {
  return qirvo::assettools::runSealAssets(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
