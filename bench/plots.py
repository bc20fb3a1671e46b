"""The gnuplot step that every plot of the benchmark shares: its script
kept beside the picture."""
import os
import subprocess


def run_gnuplot(script, out_dir, stem):
    """Runs the gnuplot script's lines, kept as out_dir/stem.gp."""
    script_path = os.path.join(out_dir, stem + ".gp")
    with open(script_path, "w") as f:
        f.write("\n".join(script) + "\n")
    subprocess.run(["gnuplot", script_path], check=True)
