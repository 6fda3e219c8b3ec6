// FFmpeg's devices (capture and playback hardware presented as containers: v4l2, alsa, pulse, xv, ...).
// They are registered with FFmpeg before anything could find one, rather than when the library loads:
// loading libavdevice brings some fifty more libraries into the process (about 40 ms of start-up in
// the dynamic loader), which hosts that only read and write files never need.
#pragma once

namespace vexlo {

// Loads libavdevice and registers its devices, once per process; later calls return at once. Any
// thread. Without libavdevice on the system, no device is registered.
void RegisterDevices();

// Registers the devices before `file_name` is opened for reading, unless it names a regular file: a
// device is opened by a name of its own (/dev/video0), never through a file. So every name opens as it
// would with the devices registered all along.
void RegisterDevicesToOpen(const char* file_name);

}  // namespace vexlo
