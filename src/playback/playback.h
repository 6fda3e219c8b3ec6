// The playback subsystem as other subsystems see it: the engine that plays an opened file in real time,
// with its frame buffer and sound renderer.
#pragma once

#include "playback/byte_buffer.h"
#include "playback/direct_sound_audio_renderer.h"
#include "playback/media_component.h"
#include "playback/playback_engine.h"
#include "playback/video_frame_buffer.h"
