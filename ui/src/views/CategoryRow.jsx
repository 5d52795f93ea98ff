import { isRecord, text } from '../format.js';

// The wrapping row of category buttons that Discover and My Mods share: "All Categories"
// with its badge, then one button per category with the badge `badgeFor(name, category)`.
export default function CategoryRow({ categories, selected, allCount, badgeFor, onSelect }) {
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12, marginBottom: 24 }}>
      <button
        className={selected === null ? 'category-btn active' : 'category-btn'}
        onClick={() => onSelect(null)}
      >
        All Categories
        <span className="category-count">{allCount}</span>
      </button>
      {categories.filter(isRecord).map((category, index) => {
        const name = text(category.name) ?? '';
        return (
          <button
            key={text(category.id) ?? `#${index}`}
            className={selected === name ? 'category-btn active' : 'category-btn'}
            onClick={() => onSelect(name)}
          >
            <i className={text(category.icon) ?? ''}></i>
            {name}
            <span className="category-count">{badgeFor(name, category)}</span>
          </button>
        );
      })}
    </div>
  );
}
