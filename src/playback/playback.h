// The playback subsystem as the library boundary sees it: the engine that plays an opened file in real
// time, with its frame buffer, sound renderer and clock, and the factory that makes engines the
// Decoder's players.
#pragma once

#include "playback/byte_buffer.h"
#include "playback/direct_sound_audio_renderer.h"
#include "playback/media_component.h"
#include "playback/playback_clock.h"
#include "playback/playback_engine.h"
#include "playback/video_frame_buffer.h"
