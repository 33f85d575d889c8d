#!/usr/bin/env bash
# The preview in a real terminal. A DMA channel or IRQ line in ULTRASND that is not the card's
# own: the play key ends the program after about two seconds with "Error downloading to GUS.",
# exit code 1, the message readable afterwards and the terminal restored. A card that matches:
# the play key sounds the waveform through the real SDL2 library, whose disk driver writes the
# frames to a file; the file is checked on its own terms (raw 16-bit stereo at the card's
# 44,100 frames per second) against the demo waveforms' sines at half their rate.
BIN=$1 SRC=$2
source "$SRC/tests/e2e/lib/tmux.sh"

command -v python3 >/dev/null || fail "python3 is needed to check the sound"

mkdir -p "$E2E_TMP/pats"
cp "$SRC/examples/SINE16U.PAT" "$SRC/examples/SINE8S.PAT" "$E2E_TMP/pats/"
binary_with_record "$E2E_TMP/torvek"
AUDIO="$E2E_TMP/audio.raw"
# The disk driver at its own pace, about real time: a delay of 0 would write some 30 MB of
# silence a second and keep a processor busy while the test waits for the screen.
E2E_ENV="SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$AUDIO"
start_shell "$E2E_TMP/pats"

now() { date +%s%N; }

# ---- Downloads that are never served ----

# download_fails ULTRASND: the card (jumpers 220, DMA 1, IRQ 11) answers at the port but the
# transfer does not reach it or its end is not heard.
download_fails() {
  local value=$1 start elapsed_ms
  send C-l
  type_line "ULTRASND=$value $E2E_TMP/torvek; echo RC=\$?"
  wait_for 'Current Dir:'
  send Down Enter
  wait_for 'FileName of this PatchFile +: SINE16U\.PAT'
  start=$(now)
  send p
  wait_for '^RC=[0-9]+$' 20
  elapsed_ms=$((($(now) - start) / 1000000))
  expect_line '^RC=1$'
  expect_line '^Error downloading to GUS\.$'
  # The detail screen's window was cleared for it: the message sits under the selector's title.
  screen | grep -B1 -x 'Error downloading to GUS\.' | head -1 | grep -q '^Current Dir:' ||
    fail "the message is not at the top of the cleared window"
  expect_no_line 'FileName of this PatchFile'
  ((elapsed_ms >= 1500 && elapsed_ms <= 5000)) ||
    fail "ULTRASND=$value: the program ended ${elapsed_ms} ms after the play key"
  echo "ULTRASND=$value: ended ${elapsed_ms} ms after the play key"
  check_terminal_restored
}

download_fails 220,1,1,5,5   # IRQ 5, the card's is 11
download_fails 220,3,3,11,5  # DMA 3, the card's is 1

# ---- The sound ----

cat >"$E2E_TMP/sound.py" <<'EOF'
# sound.py FILE ended: how many sounds the file holds that have ended (silence after them).
# sound.py FILE check FREQ FRAMES [FREQ FRAMES ...]: each sound, in order, is a sine of FREQ Hz
# lasting FRAMES frames, fading out at its end; nothing else sounds.
import array, math, sys

RATE = 44100
GAP = 1000  # silent frames that end a sound (23 ms; a sine is never silent that long)

def frames(path):
    data = open(path, "rb").read()
    values = array.array("h")
    values.frombytes(data[: len(data) // 4 * 4])
    return values[0::2], values[1::2]

def sounds(left, right):
    # The (first, last + 1) frames of each sound that has ended.
    found, start, last = [], None, 0
    for i in range(len(left)):
        if left[i] or right[i]:
            if start is None:
                start = i
            last = i
        elif start is not None and i - last >= GAP:
            found.append((start, last + 1))
            start = None
    return found

def crossing_frequency(x):
    # From the first to the last zero crossing, each placed between its two frames.
    at = [i - 1 + x[i - 1] / (x[i - 1] - x[i])
          for i in range(1, len(x)) if (x[i - 1] > 0) != (x[i] > 0) and x[i - 1] != x[i]]
    if len(at) < 3:
        return 0.0
    return (len(at) - 1) / 2 / ((at[-1] - at[0]) / RATE)

def sine_share(x, freq):
    # The share of the sound's energy that the best sine of this frequency (any phase) explains:
    # least squares on sin and cos.
    s = [math.sin(2 * math.pi * freq * k / RATE) for k in range(len(x))]
    c = [math.cos(2 * math.pi * freq * k / RATE) for k in range(len(x))]
    ss, cc, sc = sum(v * v for v in s), sum(v * v for v in c), sum(a * b for a, b in zip(s, c))
    xs, xc = sum(a * b for a, b in zip(x, s)), sum(a * b for a, b in zip(x, c))
    det = ss * cc - sc * sc
    p, q = (xs * cc - xc * sc) / det, (xc * ss - xs * sc) / det
    energy = sum(v * v for v in x)
    return (p * xs + q * xc) / energy if energy else 0.0

left, right = frames(sys.argv[1])
found = sounds(left, right)
if sys.argv[2] == "ended":
    print(len(found))
    sys.exit(0)

expected = [(float(f), float(n)) for f, n in zip(sys.argv[3::2], sys.argv[4::2])]
problems = []
if len(found) != len(expected):
    problems.append(f"{len(found)} sounds, expected {len(expected)}: {found}")
for (a, b), (freq, length) in zip(found, expected):
    # The card fades every voice out over its last 5 ms: the sine is measured before that, and
    # the end must be that fade, not a step to silence (a click).
    fade = RATE // 200
    x, y = left[a:b - fade], right[a:b - fade]
    name = f"sound at frame {a} ({freq} Hz)"
    end = max(abs(v) for v in left[b - 10:b] + right[b - 10:b])
    if end > 0.1 * max(map(abs, x)):
        problems.append(f"{name}: ends with a step from {end} to silence")
    measured = crossing_frequency(x)
    share = sine_share(x, measured)
    octave_up = sine_share(x, 2 * measured)
    peak_l, peak_r = max(map(abs, x)), max(map(abs, y))
    print(f"{name}: {b - a} frames (expected {length:.0f}), {measured:.2f} Hz, a sine explains "
          f"{share:.6f} of it (an octave up {octave_up:.4f}), peaks {peak_l}/{peak_r}")
    if abs((b - a) - length) > 0.01 * length:
        problems.append(f"{name}: lasts {b - a} frames, expected {length:.0f}")
    if abs(measured - freq) > 0.01 * freq:
        problems.append(f"{name}: sounds at {measured:.2f} Hz")
    if share < 0.999:
        problems.append(f"{name}: a sine explains only {share:.4f} of it")
    if octave_up > 0.01:
        problems.append(f"{name}: a sine an octave up explains {octave_up:.4f} of it")
    # Balance 7 of 0-15, volume 400 of 511: both sides loud, neither near full scale or silent.
    for side, peak in (("left", peak_l), ("right", peak_r)):
        if not 8000 <= peak <= 30000:
            problems.append(f"{name}: {side} peak {peak}")
for p in problems:
    print("PROBLEM:", p)
sys.exit(1 if problems else 0)
EOF

sounds_ended() { python3 "$E2E_TMP/sound.py" "$AUDIO" ended 2>/dev/null || echo 0; }

send C-l
rm -f "$AUDIO"
type_line "ULTRASND=220,1,1,11,5 $E2E_TMP/torvek; echo RC=\$?"
wait_for 'Current Dir:'
# The card is open from the start: the device is writing silence.
wait_until '[[ -s $AUDIO ]]'
[[ $(sounds_ended) == 0 ]] || fail "sound before the play key"

# SINE16U.PAT: 16-bit unsigned, 6,000 samples of 150 cycles at 32,000 per second; at half the
# rate, 400 Hz for 6,000 / 16,000 s.
send Down Enter
wait_for 'FileName of this PatchFile +: SINE16U\.PAT'
send p
wait_until '(($(sounds_ended) >= 1))' 20
expect_line 'FileName of this PatchFile +: SINE16U\.PAT'
send Escape
wait_for 'Current Dir:'

# SINE8S.PAT: 8-bit signed, 4,000 samples of 100 cycles at 22,050 per second, looped (a preview
# plays once); at half the rate, 275.625 Hz for 4,000 / 11,025 s.
send Down Enter
wait_for 'FileName of this PatchFile +: SINE8S\.PAT'
send P
wait_until '(($(sounds_ended) >= 2))' 20
send Escape
wait_for 'Current Dir:'
quit_ends_clean

python3 "$E2E_TMP/sound.py" "$AUDIO" check \
  400 "$((6000 * 44100 / 16000))" \
  275.625 "$((4000 * 44100 / 11025))" || fail "the sound does not match the waveforms"
echo "card_preview: ok"
