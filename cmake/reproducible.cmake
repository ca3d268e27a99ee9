# Windows images carry no time stamp: the linker would write the time of the
# link into the PE header, so that two builds of the same sources differed.
# Nothing reads the field at run time. Included by the toolchain file, like
# hardening.cmake, and for the same reason only where the flag is missing.
foreach(kind EXE SHARED MODULE)
    if(NOT CMAKE_${kind}_LINKER_FLAGS_INIT MATCHES "insert-timestamp")
        string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
    endif()
endforeach()
