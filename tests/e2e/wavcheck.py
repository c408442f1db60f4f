"""Checks a recorded WAV file with two independent readers.

Python's wave module and soxi read the format; the samples are then checked
for the steady 440 Hz test tone: the expected duration, the frequency, no
stretch of silence and no jump in the waveform except where a pause skipped
part of the tone.
"""

import math
import struct
import subprocess
import wave

RATE = 22050
TONE_HZ = 440


class WavError(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise WavError(message)


def check_header(path):
    with open(path, "rb") as f:
        data = f.read()
    size = len(data)
    expect(size >= 44, f"{path} has {size} bytes, less than a header")
    (riff, riff_size, wave_tag, fmt, fmt_size, tag, channels, rate,
     byte_rate, align, bits, data_tag, data_size) = struct.unpack(
        "<4sI4s4sIHHIIHH4sI", data[:44])
    expect((riff, wave_tag, fmt, data_tag) == (b"RIFF", b"WAVE", b"fmt ", b"data"),
           f"chunk tags are {riff!r} {wave_tag!r} {fmt!r} {data_tag!r}")
    expect(riff_size == size - 8, f"RIFF size {riff_size}, file length {size}")
    expect(data_size == size - 44, f"data size {data_size}, file length {size}")
    expect((fmt_size, tag, channels, rate, byte_rate, align, bits)
           == (16, 1, 1, RATE, RATE, 1, 8),
           f"format chunk is {(fmt_size, tag, channels, rate, byte_rate, align, bits)}")
    return data[44:]


def check_with_wave_module(path, sample_count):
    with wave.open(path, "rb") as w:
        got = (w.getcomptype(), w.getnchannels(), w.getsampwidth(),
               w.getframerate(), w.getnframes())
    expect(got == ("NONE", 1, 1, RATE, sample_count),
           f"wave module reads {got}")


def check_with_soxi(path, sample_count):
    def soxi(flag):
        return subprocess.run(["soxi", flag, path], capture_output=True,
                              text=True, timeout=10, check=True).stdout.strip()
    got = (soxi("-t"), soxi("-r"), soxi("-c"), soxi("-b"), soxi("-e"),
           soxi("-s"))
    expect(got == ("wav", str(RATE), "1", "8", "Unsigned Integer PCM",
                   str(sample_count)),
           f"soxi reads {got}")


def check_tone(samples, jumps_allowed):
    """The tone is there all through, at 440 Hz, without gaps."""
    n = len(samples)
    low, high = min(samples), max(samples)
    amplitude = (high - low) / 2
    expect(amplitude >= 20, f"no tone: samples lie between {low} and {high}")

    # Rising crossings of the midpoint, with a little hysteresis.
    crossings, armed = 0, False
    for s in samples:
        if s < 128 - 4:
            armed = True
        elif s > 128 + 4 and armed:
            crossings += 1
            armed = False
    frequency = crossings * RATE / n
    expect(abs(frequency - TONE_HZ) <= 5,
           f"the tone measures {frequency:.1f} Hz")

    # A sine this loud never rests near the midpoint for more than a few
    # samples; a longer rest is a hole in the capture.
    longest, run = 0, 0
    for s in samples:
        run = run + 1 if abs(s - 128) <= 2 else 0
        longest = max(longest, run)
    expect(longest <= 20, f"{longest} samples of silence in a row")

    # Between neighbouring samples a 440 Hz sine moves at most
    # amplitude * 2 pi 440 / 22050; lost or repeated audio shows as a jump.
    limit = amplitude * 2 * math.pi * TONE_HZ / RATE * 1.6 + 3
    jumps = [i for i in range(1, n) if abs(samples[i] - samples[i - 1]) > limit]
    # One discontinuity spans a couple of samples; count separate places.
    places = []
    for i in jumps:
        if not places or i - places[-1] > 8:
            places.append(i)
    expect(len(places) <= jumps_allowed,
           f"the waveform jumps at samples {places[:10]}"
           f" (at most {jumps_allowed} allowed)")
    return frequency, places


def check_recording(path, expected_seconds, tolerance, jumps_allowed=0):
    """Raises WavError unless the file is a good recording of the tone."""
    samples = check_header(path)
    check_with_wave_module(path, len(samples))
    check_with_soxi(path, len(samples))
    seconds = len(samples) / RATE
    expect(abs(seconds - expected_seconds) <= tolerance,
           f"{seconds:.3f} s recorded, {expected_seconds:.3f} s expected"
           f" (within {tolerance:.2f} s)")
    frequency, places = check_tone(samples, jumps_allowed)
    return {"seconds": seconds, "frequency": frequency, "jumps": places}
