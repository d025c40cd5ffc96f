// The route chart's magnifier: inside a round lens around the pointer the
// large chart shows enlarged, four times at the middle and twice at the rim;
// outside the lens nothing is drawn, so the ordinary chart shows through.
#version 120
uniform sampler2D chart;
uniform vec2 scrRes;  // view size in pixels
uniform vec2 mouse;   // pointer in view units, y upward
varying vec2 uv;
void main() {
  const float radius = 90.0;  // lens radius in view pixels
  vec2 offset = (uv - mouse) * scrRes;
  float reach = length(offset);
  if (reach > radius) discard;
  float bulge = 0.5 * (reach / radius) * (reach / radius) + 0.5;
  vec2 source = mouse + offset * bulge * 0.5 / scrRes;
  vec4 colour = texture2D(chart, source);
  float rim = smoothstep(radius - 3.0, radius, reach);
  gl_FragColor = mix(vec4(colour.rgb, 1.0), vec4(0.95, 0.76, 0.3, 1.0), rim);
}
