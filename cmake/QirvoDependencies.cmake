# The libraries every part of the build may use, found once.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
pkg_check_modules(LDNS REQUIRED IMPORTED_TARGET ldns)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)

# asio is header-only and ships no CMake package.
add_library(qirvo_asio INTERFACE)
# asio 1.22 picks aligned_alloc or operator new by include order; one fixed choice
# for every user keeps the allocation and the release paired. The resolver runs
# inside libcorvel.so, which the app loads with dlopen: asio's thread_local markers
# would live in blocks the loader allocates lazily per thread, which the leak
# checker cannot walk, so thread keys hold them instead.
target_compile_definitions(qirvo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC
  ASIO_DISABLE_THREAD_KEYWORD_EXTENSION
  # clang 14 (the fuzz build) has C++20 coroutines, but asio 1.22 only looks for
  # them under g++ or libc++.
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1>)
target_link_libraries(qirvo_asio INTERFACE Threads::Threads)

if(QIRVO_BUILD_APP)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Qml Quick QuickControls2 Network Concurrent
               HttpServer WebEngineCore WebEngineQuick WebChannel Svg Test QuickTest)
  find_package(QCoro6 REQUIRED COMPONENTS Core Network)
  qt_standard_project_setup()
  pkg_check_modules(FYAML REQUIRED IMPORTED_TARGET libfyaml)
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  find_package(tsl-ordered-map REQUIRED)
endif()
