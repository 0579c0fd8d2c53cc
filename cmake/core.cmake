# The core that every build shares: the ROM fonts, the machine and the show. Included by the
# native build and by the web build, which set first:
#   DENTRO_FONTCONV          the font converter to run (a target, or the native build's program)
#   DENTRO_OPENMPT           the libopenmpt target the machine's sound driver links
#   GEN                      the folder for generated sources
set(CONSOLE_FONTS /usr/share/consolefonts)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

# --- ROM fonts, converted from Debian's VGA console fonts -------------------------------------
function(dentro_font psf symbol)
    add_custom_command(
        OUTPUT ${GEN}/${symbol}.cpp
        COMMAND ${GZIP_EXECUTABLE} -dc ${CONSOLE_FONTS}/${psf}.psf.gz > ${GEN}/${psf}.psf
        COMMAND ${DENTRO_FONTCONV} ${GEN}/${psf}.psf ${symbol} ${GEN}/${symbol}.cpp
        DEPENDS ${CONSOLE_FONTS}/${psf}.psf.gz ${DENTRO_FONTCONV}
        COMMENT "Converting console font ${psf}")
endfunction()
dentro_font(Lat15-VGA8 kRomFont8x8)
dentro_font(Lat15-VGA16 kRomFont8x16)

# --- the machine -------------------------------------------------------------------------------
set(MACHINE_SOURCES
    src/machine/cpu8086.cpp
    src/machine/dos_files.cpp
    src/machine/keyboard.cpp
    src/machine/machine.cpp
    src/machine/sound_driver.cpp
    src/machine/sound_interrupt.cpp
    src/machine/text_screen.cpp
    src/machine/vga.cpp)
add_library(dentro_machine STATIC ${MACHINE_SOURCES} ${GEN}/kRomFont8x8.cpp ${GEN}/kRomFont8x16.cpp)
target_include_directories(dentro_machine PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(dentro_machine PUBLIC ${DENTRO_OPENMPT})

# --- the show ----------------------------------------------------------------------------------
# Listed by hand: a file joins the show on purpose, and the boundary test reads this list to
# check that every one of them keeps to the show's rules.
set(SHOW_SOURCES
    src/show/run_show.cpp
    src/show/text_screens.cpp
    src/graphics/vga_access.cpp
    src/graphics/plasma.cpp
    src/graphics/pictures.cpp
    src/player/player_loader.cpp
    src/player/player_control.cpp
    src/runtime/runtime.cpp)
add_library(dentro_show STATIC ${SHOW_SOURCES})
target_link_libraries(dentro_show PUBLIC dentro_machine)
