export function Timeline() {
  return (
    <section className="timeline">
      <div className="wave-area" />
    </section>
  );
}
