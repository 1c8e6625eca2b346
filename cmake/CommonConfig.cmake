# Settings every target of ours shares.
add_library(orvane_common INTERFACE)
target_compile_features(orvane_common INTERFACE cxx_std_20)
target_compile_definitions(orvane_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_KEYWORDS)
target_compile_options(orvane_common INTERFACE -Wall -Wextra -Wpedantic)
if("$ENV{CI}" STREQUAL "true")
    target_compile_options(orvane_common INTERFACE -Werror)
endif()

# ORVANE_SANITIZE (scripts/test --sanitize): every target of the project with AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding ends the program. ORVANE_FUZZ (scripts/fuzz, with clang): the same plus
# libFuzzer's coverage, and the fuzz targets as libFuzzer programs.
option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ORVANE_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(ORVANE_SANITIZE OR ORVANE_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(ORVANE_SANITIZE)
    # For the checks a sanitizer cannot make by itself, such as the leak check before the program's _exit.
    add_compile_definitions(ORVANE_SANITIZE)
endif()
if(ORVANE_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
