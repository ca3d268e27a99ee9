# Hardening for everything built for Windows. The program runs elevated,
# often from a downloads folder full of other files, on a machine that is
# already compromised:
# - ASLR and DEP: --dynamicbase (which needs the relocations, so .reloc is
#   kept) and --nxcompat set DYNAMIC_BASE and NX_COMPAT in the PE header.
#   binutils 2.36 and later set both by default; they are named here so that
#   an older or differently configured linker cannot drop them silently.
#   --high-entropy-va is for 64-bit images only.
# - Stack protection, and the checked string functions of _FORTIFY_SOURCE
#   (mingw-w64 switches them on only when optimising). Both come from libssp,
#   which the static link in the toolchain file pulls in from libssp.a, so the
#   exe gains no DLL import.
# The exe checks in tests/pe/ read the built images and fail if any of this
# regresses.
# Included by the toolchain file after it has set its own *_INIT flags; the
# toolchain file can be read more than once, so each flag is added only where
# it is not there yet.
foreach(lang C CXX)
    if(NOT CMAKE_${lang}_FLAGS_INIT MATCHES "stack-protector")
        string(APPEND CMAKE_${lang}_FLAGS_INIT " -fstack-protector-strong -D_FORTIFY_SOURCE=2")
    endif()
endforeach()
foreach(kind EXE SHARED MODULE)
    if(NOT CMAKE_${kind}_LINKER_FLAGS_INIT MATCHES "dynamicbase")
        string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -Wl,--dynamicbase -Wl,--nxcompat")
    endif()
endforeach()
