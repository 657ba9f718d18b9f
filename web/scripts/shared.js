// What every window's page shares until the full front end is built in:
// a heading and a line that say which window this is.
export function mount(title, note) {
  const root = document.getElementById('root');
  const heading = document.createElement('h1');
  heading.textContent = title;
  const line = document.createElement('p');
  line.textContent = note;
  const mark = document.createElement('img');
  mark.src = '/images/mark.svg';
  mark.alt = '';
  mark.width = 32;
  mark.height = 32;
  root.replaceChildren(mark, heading, line);
}
