# Shared build helpers. Every folder under src/ is one static library; its
# sources are the .cpp/.h files of that folder (not its subfolders).

set(QUELTON_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# quelton_add_library(<target> [DEPS <targets...>])
function(quelton_add_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    if(NOT sources)
        return() # nothing built here yet
    endif()
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${QUELTON_WARNINGS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quelton_add_test(<name> SOURCES <files...> DEPS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#                  [SHARES <resources...>])
# SHARES names parts of the test session a test plays into and listens to (e.g. "sound":
# the session's one PulseAudio server); tests sharing one never run at the same time.
# Tests run with temporary XDG folders and the offscreen Qt platform unless
# their label is "env" (those run inside scripts/test-env's desktop session).
function(quelton_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS;SHARES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${QUELTON_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock quelton_testsupport)
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    # Tesseract inside the tests: one OpenMP thread (see OpenMpLimit.h).
    set(env "QUELTON_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "OMP_THREAD_LIMIT=1" "OMP_WAIT_POLICY=PASSIVE")
    if(NOT "env" IN_LIST ARG_LABELS)
        list(APPEND env "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${env}")
    if(ARG_SHARES)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_SHARES}")
    endif()
endfunction()
