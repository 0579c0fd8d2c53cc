// Graphics: VGA mode switches and palette entries, the plasma, the two picture scenes.
#pragma once

#include <cstdint>

// --- VGA access ---
void SetGraphicsMode();  // mode 13h: 320 x 200, 256 colours
void SetTextMode();      // mode 03h: 80 x 25 colour text
void SetDacColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);

// --- the plasma ---
extern uint8_t ColorWave[512];
extern uint8_t IndexWave[256];
void ResetPlasmaData();
void BuildPlasmaTables();
void LoadPlasmaRamp();
void DrawPlasmaFrame();
void RunPlasma();

// --- the pictures ---
extern uint8_t PictureByte;
void ResetPictureData();
void ShowFirstPicture();
void ShowSecondPicture();
