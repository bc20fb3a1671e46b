#!/usr/bin/env bash
# Rebuilds the sample dataset in this folder: a dozen small JPEG images made
# with ImageMagick and their VOC annotations (one or two objects each).
set -euo pipefail
cd "$(dirname "$0")"
rm -rf Annotations JPEGImages
mkdir -p Annotations JPEGImages
W=200 H=150
i=0
for spec in "gradient:navy-gold" "plasma:fractal" "gradient:red-white" "plasma:green-blue" \
            "radial-gradient:white-black" "gradient:teal-pink" "plasma:fractal" \
            "radial-gradient:yellow-purple" "gradient:gray10-gray90" "plasma:orange-navy" \
            "gradient:olive-skyblue" "radial-gradient:cyan-maroon"; do
  i=$((i + 1))
  name=$(printf "2007_%06d" $((i * 37)))
  label=$(echo "cat dog person car bird boat bottle chair horse sheep train tvmonitor" | cut -d' ' -f"$i")
  x0=$((10 + i * 3)) y0=$((12 + i * 2)) x1=$((120 + i * 5)) y1=$((100 + i * 3))
  convert -seed "$i" -size ${W}x${H} "$spec" -fill white -stroke black -strokewidth 2 \
          -draw "rectangle $x0,$y0 $x1,$y1" -fill black -stroke none -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 18 \
          -draw "text $((x0 + 6)),$((y0 + 24)) '$label'" -quality 70 -strip "JPEGImages/$name.jpg"
  {
    echo "<annotation>"
    echo "  <folder>VOC2007</folder>"
    echo "  <filename>$name.jpg</filename>"
    echo "  <size><width>$W</width><height>$H</height><depth>3</depth></size>"
    echo "  <object>"
    echo "    <name>$label</name><pose>Unspecified</pose><truncated>0</truncated><difficult>0</difficult>"
    echo "    <bndbox><xmin>$x0</xmin><ymin>$y0</ymin><xmax>$x1</xmax><ymax>$y1</ymax></bndbox>"
    echo "  </object>"
    if [ $((i % 3)) -eq 0 ]; then
      echo "  <object>"
      echo "    <name>person</name><pose>Frontal</pose><truncated>1</truncated><difficult>0</difficult>"
      echo "    <bndbox><xmin>140</xmin><ymin>20</ymin><xmax>195</xmax><ymax>145</ymax></bndbox>"
      echo "  </object>"
    fi
    echo "</annotation>"
  } > "Annotations/$name.xml"
done
