# Draws the icon twice and fails unless both files are byte for byte the same.
foreach(run IN ITEMS 1 2)
    execute_process(COMMAND ${PYTHON} ${GENERATOR} ${WORK}/reproducible_${run}.ico
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "icon generator failed: ${status}")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                        ${WORK}/reproducible_1.ico ${WORK}/reproducible_2.ico
                RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    message(FATAL_ERROR "two runs of the icon generator drew different bytes")
endif()
