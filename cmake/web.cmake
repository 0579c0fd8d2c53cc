# The web build: the same machine and show compiled to WebAssembly with Debian's emscripten,
# and the site around them. Configured with emcmake by `make web`, which passes:
#   DENTRO_NATIVE_BUILD   a native build holding fontconv and dentro-assets
#   DENTRO_OPENMPT_PREFIX libopenmpt built for wasm32 (scripts/build-openmpt-wasm)
set(DENTRO_NATIVE_BUILD "" CACHE PATH "native build with fontconv and dentro-assets")
set(DENTRO_OPENMPT_PREFIX "" CACHE PATH "libopenmpt built for WebAssembly")
if(NOT EXISTS "${DENTRO_NATIVE_BUILD}/fontconv" OR NOT EXISTS "${DENTRO_NATIVE_BUILD}/dentro-assets")
    message(FATAL_ERROR "DENTRO_NATIVE_BUILD must name a native build with fontconv and "
                        "dentro-assets (make web does this)")
endif()
if(NOT EXISTS "${DENTRO_OPENMPT_PREFIX}/lib/libopenmpt.a")
    message(FATAL_ERROR "DENTRO_OPENMPT_PREFIX must hold lib/libopenmpt.a "
                        "(scripts/build-openmpt-wasm makes it)")
endif()
set(GEN ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${GEN})

# The show throws ProgramExit out of its waits, and libopenmpt throws at modules it refuses.
add_compile_options(-fexceptions -Wall -Wextra -Wno-missing-field-initializers)
add_link_options(-fexceptions)

add_library(openmpt_wasm STATIC IMPORTED)
set_target_properties(openmpt_wasm PROPERTIES
    IMPORTED_LOCATION ${DENTRO_OPENMPT_PREFIX}/lib/libopenmpt.a
    INTERFACE_INCLUDE_DIRECTORIES ${DENTRO_OPENMPT_PREFIX}/include)

# The core (fonts, machine, show), as the native build has it.
set(DENTRO_FONTCONV ${DENTRO_NATIVE_BUILD}/fontconv)
set(DENTRO_OPENMPT openmpt_wasm)
include(${CMAKE_SOURCE_DIR}/cmake/core.cmake)

# The hosts' shared parts that the page uses (none needs SDL, libpng or a terminal), and the
# web host.
set(WEB_DIR ${CMAKE_SOURCE_DIR}/src/host/web)
add_executable(dentro
    src/host/common/run.cpp src/host/common/monitor_layout.cpp src/host/common/pause.cpp
    src/host/keys/pc_keys.cpp
    src/host/screen/render.cpp src/host/screen/watcher.cpp
    src/host/trace/trace_writer.cpp
    ${WEB_DIR}/main.cpp ${WEB_DIR}/host.cpp ${WEB_DIR}/clock.cpp)
target_link_libraries(dentro PRIVATE dentro_show)
# Asyncify instruments every function that may be on the stack when the show waits, and with
# exceptions (every call that needs cleanup goes through the page) that would be nearly all
# of them. The show waits only in its own code, the machine's and the host's: the libraries
# (libopenmpt, the C++ and C libraries) and the machine's sandboxed CPU and sound driver never
# do, so they are left out (asyncify-remove.txt). The whole show in the page's tests is what
# checks the list. The program is optimized for size when linked (-Oz).
set(ASYNCIFY_REMOVE ${WEB_DIR}/asyncify-remove.txt)
target_link_options(dentro PRIVATE
    -Oz -sASYNCIFY -sASYNCIFY_REMOVE=@${ASYNCIFY_REMOVE} -sASYNCIFY_STACK_SIZE=65536
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
    -sEXPORTED_FUNCTIONS=_main,_malloc,_free
    -sEXPORTED_RUNTIME_METHODS=UTF8ToString,stringToUTF8,lengthBytesUTF8
    -sENVIRONMENT=web
    --js-library ${WEB_DIR}/bridge.js)
set_property(TARGET dentro APPEND PROPERTY LINK_DEPENDS ${WEB_DIR}/bridge.js ${ASYNCIFY_REMOVE})

# --- the site: the page, the program, the data files ----------------------------------------
set(SITE ${CMAKE_BINARY_DIR}/site)
set(PAGE_FILES ${WEB_DIR}/index.html ${WEB_DIR}/page.css)
# The page's script is these, in order, made one file and minified.
set(PAGE_SCRIPTS ${WEB_DIR}/load.js ${WEB_DIR}/sound.js ${WEB_DIR}/page.js)
set(DATA_FILES grimvaul.001 grimvaul.002 GRIMVAUL.003 GRIMVaul.004)
find_program(NODE_FOR_SITE NAMES node nodejs REQUIRED)
find_file(ACORN_OPTIMIZER acorn-optimizer.js
    HINTS ${EMSCRIPTEN_ROOT_PATH}/tools /usr/share/emscripten/tools
    REQUIRED NO_CMAKE_FIND_ROOT_PATH)
add_custom_command(
    OUTPUT ${SITE}/grimvaul.001 ${SITE}/grimvaul.002 ${SITE}/GRIMVAUL.003 ${SITE}/GRIMVaul.004
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SITE}
    COMMAND ${DENTRO_NATIVE_BUILD}/dentro-assets make ${SITE}
    DEPENDS ${DENTRO_NATIVE_BUILD}/dentro-assets
    COMMENT "Making the data files for the site")
# Lists go to the script with | between their items.
string(REPLACE ";" "|" parts "${PAGE_SCRIPTS}")
string(REPLACE ";" "|" fetched "dentro.js;dentro.wasm;${DATA_FILES}")
add_custom_command(
    OUTPUT ${SITE}/page.js
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PAGE_FILES} ${SITE}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
            $<TARGET_FILE_DIR:dentro>/dentro.js $<TARGET_FILE_DIR:dentro>/dentro.wasm ${SITE}
    COMMAND ${CMAKE_COMMAND} -DSITE=${SITE} "-DPARTS=${parts}" "-DFETCHED=${fetched}"
            -DNODE=${NODE_FOR_SITE} -DACORN_OPTIMIZER=${ACORN_OPTIMIZER}
            -P ${CMAKE_SOURCE_DIR}/cmake/web_site.cmake
    DEPENDS dentro ${PAGE_FILES} ${PAGE_SCRIPTS} ${SITE}/grimvaul.001
            ${CMAKE_SOURCE_DIR}/cmake/web_site.cmake
    COMMENT "Assembling the site in ${SITE}"
    VERBATIM)
add_custom_target(site ALL DEPENDS ${SITE}/page.js)
